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

# sonavik_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...]): one GoogleTest
# executable registered with CTest, linked with the core.
function(sonavik_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE sonavik_core GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    SONAVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SONAVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "SONAVIK_SPEECHD=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;${T_ENV}")
endfunction()
