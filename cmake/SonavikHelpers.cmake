# Shared CMake helpers: embedding data files and registering tests.

# sonavik_embed(<target> <symbol> <file>): compiles <file> into <target> as
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# regenerated whenever the file changes. The generated source lives in an object library
# of the calling folder, since a custom command only serves targets of its own folder.
function(sonavik_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    COMMENT "Embedding ${file}")
  add_library(embed_${symbol} OBJECT ${out})
  target_link_libraries(${target} PRIVATE embed_${symbol})
endfunction()

# sonavik_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT s]
#                  [NO_MAIN] [HEADLESS] [PULSE] [A11Y]): one GoogleTest executable registered
# with CTest, linked with the core. HEADLESS runs it on a private virtual display, PULSE
# also with a PulseAudio server (null sink "ci_sink"), A11Y with an accessibility bus.
function(sonavik_add_test name)
  cmake_parse_arguments(T "NO_MAIN;HEADLESS;PULSE;A11Y" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE sonavik_core GTest::gtest ${T_LIBS})
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    SONAVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SONAVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  sonavik_register_test(${name} ${ARGN} COMMAND $<TARGET_FILE:${name}>)
endfunction()

# sonavik_register_test(<name> COMMAND ... [HEADLESS] [PULSE] [A11Y] [ENV ...] [TIMEOUT s]
#                       [LABELS ...]): registers any command (a script, the program) as a test.
function(sonavik_register_test name)
  cmake_parse_arguments(T "NO_MAIN;HEADLESS;PULSE;A11Y" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;COMMAND" ${ARGN})
  set(wrapper)
  if(T_HEADLESS OR T_PULSE OR T_A11Y)
    set(wrapper ${CMAKE_SOURCE_DIR}/tests/headless.sh)
    if(T_PULSE)
      list(APPEND wrapper --pulse)
    endif()
    if(T_A11Y)
      list(APPEND wrapper --a11y)
    endif()
    list(APPEND wrapper --)
  endif()
  add_test(NAME ${name} COMMAND ${wrapper} ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "SONAVIK_SPEECHD=0;SONAVIK_NO_UPDATE_CHECK=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;${T_ENV}")
endfunction()
