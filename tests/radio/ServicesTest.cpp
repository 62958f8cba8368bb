// The [Services] section of the settings file: defaults written when absent, only http and
// https addresses with a host and an optional port accepted.
#include "storage/Services.h"

#include <gtest/gtest.h>

#include <string>

#include "../TestUtil.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsPath(dir_ / "Sonavik.ini"); }
  void TearDown() override {
    test::WriteFile(SettingsPath(), "");
    LoadSettings();
  }
  test::TempDir dir_;
};

TEST_F(ServicesTest, AbsentKeysGetTheirDefaultWrittenAndUserValuesStay) {
  test::WriteFile(SettingsPath(), "[Services]\nTuneIn=http://127.0.0.1:8080\nIHeartRadio=ftp://api.example\n");
  LoadSettings();
  EXPECT_EQ(ServiceBase(Service::TuneIn), "http://127.0.0.1:8080");
  EXPECT_EQ(ServiceBase(Service::IHeartRadio), "https://api.iheart.com");  // refused: the default
  EXPECT_EQ(ServiceBase(Service::RadioBrowser), "https://de1.api.radio-browser.info");
  ASSERT_TRUE(SaveSettings());

  IniFile ini;
  ASSERT_TRUE(ini.Load(SettingsPath()));
  EXPECT_EQ(ini.Get("Services", "TuneIn"), "http://127.0.0.1:8080");
  EXPECT_EQ(ini.Get("Services", "IHeartRadio"), "ftp://api.example");  // the user's text is kept
  for (int i = 0; i < kServiceCount; ++i) {
    const auto service = static_cast<Service>(i);
    if (service == Service::TuneIn || service == Service::IHeartRadio) continue;
    EXPECT_EQ(ini.Get("Services", ServiceKey(service)), ServiceDefault(service)) << ServiceKey(service);
    EXPECT_EQ(NormaliseServiceAddress(ServiceDefault(service)), ServiceDefault(service));
  }
  EXPECT_EQ(ServiceDefault(Service::TuneIn), std::string("http://opml.radiotime.com"));
}

TEST_F(ServicesTest, AddressForms) {
  struct Case {
    const char* value;
    const char* expected;  // empty: refused
  };
  const Case cases[] = {
      {"https://de1.api.radio-browser.info", "https://de1.api.radio-browser.info"},
      {"  HTTP://127.0.0.1:54321/ ", "http://127.0.0.1:54321"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"ftp://127.0.0.1", ""},
      {"file:///etc/passwd", ""},
      {"127.0.0.1:8080", ""},
      {"https://", ""},
      {"https://host:0", ""},
      {"https://host:65536", ""},
      {"https://host:", ""},
      {"https://host/path", ""},
      {"https://user:secret@host", ""},
      {"https://host?x=1", ""},
      {"https://-host", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormaliseServiceAddress(c.value), c.expected) << c.value;

  test::WriteFile(SettingsPath(), "[services]\nyoutubeweb=https://127.0.0.1:9000\n");
  LoadSettings();
  EXPECT_EQ(ServiceHost(Service::YouTubeWeb), "127.0.0.1:9000");  // keys match in any case
  EXPECT_EQ(ServiceHost(Service::YouTubeShortLink), "youtu.be");
}

}  // namespace
}  // namespace sonavik
