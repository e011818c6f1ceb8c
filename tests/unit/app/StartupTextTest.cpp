// What start-up reads from outside: program path, launch argument, proxy of the environment; and the
// string table's language and formatting.
#include <gtest/gtest.h>

#include <map>

#include "app/MainWindowRules.h"
#include "app/StartupText.h"
#include "platform/StringTable.h"

namespace {

TEST(StartupText, DynamicModeIsChosenByThePathInAnyLetterCase) {
    EXPECT_TRUE(IsDynamicModePath("/home/u/.local/share/velaphon/velaphon-VLPDINAMIC"));
    EXPECT_TRUE(IsDynamicModePath("/opt/VlpDinamic/velaphon"));
    EXPECT_TRUE(IsDynamicModePath("vlpdinamic"));
    EXPECT_FALSE(IsDynamicModePath("/usr/bin/velaphon"));
    EXPECT_FALSE(IsDynamicModePath("/VLP/DINAMIC"));
    EXPECT_FALSE(IsDynamicModePath(""));
}

TEST(StartupText, LaunchArgumentGivesTargetAndServer) {
    std::string ntv, host;
    ASSERT_TRUE(ParseLaunchArgument("velaphon:5550001@vp.example.org", ntv, host));
    EXPECT_EQ("5550001", ntv);
    EXPECT_EQ("vp.example.org", host);
    ASSERT_TRUE(ParseLaunchArgument("VELAPHON://123456789012345@10.0.0.2/", ntv, host));
    EXPECT_EQ("123456789012345", ntv);
    EXPECT_EQ("10.0.0.2", host);
    ASSERT_TRUE(ParseLaunchArgument("velaphon:55%2A1%40x.org", ntv, host));  // "55*1@x.org"
    EXPECT_EQ("55*1", ntv);
    EXPECT_EQ("x.org", host);

    const char* bad[] = {"",
                         "velaphon:",
                         "5550001@host",  // no scheme
                         "callto:5550001@host",
                         "velaphon:5550001",                // no host
                         "velaphon:@host",                  // no NTV
                         "velaphon:1234567890123456@host",  // 16 characters
                         "velaphon:1 2@host",
                         "velaphon:1@2@host",
                         "velaphon:1@host;rm -rf",
                         "velaphon:1@ho st",
                         "velaphon:1@host%0a",
                         "velaphon:1@host%",
                         "velaphon:1@host%g1",
                         "velaphon:1%00@host"};
    for (const char* text : bad) {
        ntv = host = "unchanged";
        EXPECT_FALSE(ParseLaunchArgument(text, ntv, host)) << text;
        EXPECT_EQ("unchanged", ntv);
    }
}

TEST(StartupText, ProxyValues) {
    struct SCase {
        const char* value;
        bool found;
        const char* host;
        int port;
        const char* user;
        const char* password;
    };
    const SCase cases[] = {
        {"proxy.lan:8080", true, "proxy.lan", 8080, "", ""},
        {"proxy.lan", true, "proxy.lan", 0, "", ""},
        {"", false, "", 0, "", ""},
        {"http://proxy.lan:3128/", true, "proxy.lan", 3128, "", ""},
        {"https://proxy.lan:3128/some/path", true, "proxy.lan", 3128, "", ""},
        {"http://joe:s%40cret@proxy.lan:3128", true, "proxy.lan", 3128, "joe", "s@cret"},
        {"http://joe@proxy.lan:3128", true, "proxy.lan", 3128, "joe", ""},
        {"[2001:db8::1]:8080", true, "2001:db8::1", 8080, "", ""},
        {"[2001:db8::1", false, "", 0, "", ""},
        {"proxy.lan:80x", true, "proxy.lan", 80, "", ""},
        {"proxy.lan:x", true, "proxy.lan", 0, "", ""},
        {"proxy.lan:99999", true, "proxy.lan", 0, "", ""},
        {"proxy.lan:1:2", true, "proxy.lan", 1, "", ""},
        {":8080", false, "", 8080, "", ""},
        {"http://", false, "", 0, "", ""},
        {"bad host:1", false, "bad host", 1, "", ""},
    };
    for (const auto& c : cases) {
        SProxyData p;
        EXPECT_EQ(c.found, ParseProxyValue(c.value, p)) << c.value;
        if (!c.found)
            continue;
        EXPECT_EQ(c.host, p.m_strHost) << c.value;
        EXPECT_EQ(c.port, p.m_nPort) << c.value;
        EXPECT_EQ(c.user, p.m_strUser) << c.value;
        EXPECT_EQ(c.password, p.m_strPassword) << c.value;
    }
}

TEST(StartupText, ProxyVariablesInOrder) {
    std::map<std::string, std::string> env;
    auto getenv = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ("", ProxyFromEnvironment(getenv));
    env["HTTP_PROXY"] = "d:4";
    EXPECT_EQ("d:4", ProxyFromEnvironment(getenv));
    env["http_proxy"] = "c:3";
    EXPECT_EQ("c:3", ProxyFromEnvironment(getenv));
    env["https_proxy"] = "";
    env["HTTPS_PROXY"] = "b:2";
    EXPECT_EQ("b:2", ProxyFromEnvironment(getenv));
    env["https_proxy"] = "a:1";
    EXPECT_EQ("a:1", ProxyFromEnvironment(getenv));
}

TEST(StringTable, LanguageFollowsTheFirstLocaleVariableSet) {
    std::map<std::string, std::string> env;
    auto getenv = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(LANG_ENGLISH_US, LanguageFromLocale(getenv));
    env["LANG"] = "es_ES.UTF-8";
    EXPECT_EQ(LANG_SPANISH, LanguageFromLocale(getenv));
    env["LC_MESSAGES"] = "en_GB.UTF-8";
    EXPECT_EQ(LANG_ENGLISH_US, LanguageFromLocale(getenv));
    env["LC_ALL"] = "es_MX";
    EXPECT_EQ(LANG_SPANISH, LanguageFromLocale(getenv));
    env["LANGUAGE"] = "en:es";
    EXPECT_EQ(LANG_ENGLISH_US, LanguageFromLocale(getenv));
    env["LANGUAGE"] = "";  // empty counts as unset
    EXPECT_EQ(LANG_SPANISH, LanguageFromLocale(getenv));
    env["LC_ALL"] = "e";
    EXPECT_EQ(LANG_ENGLISH_US, LanguageFromLocale(getenv));
}

TEST(StringTable, EveryMessageHasBothLanguages) {
    EXPECT_STREQ(
        "Application already active, click on cancel to exit or OK to continue loading another account",
        LoadString(IDS_ALREADY_ACTIVE, LANG_ENGLISH_US));
    EXPECT_STREQ("Some field was not filled", LoadString(137, LANG_ENGLISH_US));
    EXPECT_STREQ("Do you want exit?", LoadString(130, LANG_ENGLISH_US));
    EXPECT_STREQ("Windows version incorrect. Must be Windows 2000 or higher",
                 LoadString(149, LANG_ENGLISH_US));
    EXPECT_STREQ("No se ha podido iniciar el video", LoadString(147, LANG_SPANISH));
    const UINT quoted[] = {103, 109, 112, 113, 121, 122, 123, 124, 126, 127, 128, 129, 130, 131, 132,
                           133, 134, 135, 136, 137, 138, 139, 140, 142, 143, 144, 145, 147, 149};
    std::vector<UINT> ids(std::begin(quoted), std::end(quoted));
    for (UINT id = IDS_UI_FIRST; id < IDS_UI_LAST; ++id)
        ids.push_back(id);
    for (UINT id : ids) {
        std::string en = LoadString(id, LANG_ENGLISH_US), es = LoadString(id, LANG_SPANISH);
        EXPECT_FALSE(en.empty()) << id;
        EXPECT_FALSE(es.empty()) << id;
        // A translation carries the same placeholders, so formatting gives both the same arguments.
        auto count = [](const std::string& s) {
            size_t n = 0;
            for (size_t p = s.find("%s"); p != std::string::npos; p = s.find("%s", p + 2))
                ++n;
            return n;
        };
        EXPECT_EQ(count(en), count(es)) << id;
    }
    EXPECT_STREQ("", LoadString(99999));
}

TEST(StringTable, FormattingOnlyFillsPlaceholders) {
    EXPECT_EQ("User 555 ready", FormatText("User %s ready", {"555"}));
    EXPECT_EQ("Contact :[Ann]    --   NTV :[ 5]", FormatText(LoadString(145, LANG_ENGLISH_US), {"Ann", "5"}));
    EXPECT_EQ("a  b", FormatText("a %s b", {}));                    // missing arguments leave nothing
    EXPECT_EQ("%d 100% x", FormatText("%d 100%% %s", {"x", "y"}));  // no other directive is read
    EXPECT_EQ("%s", FormatText("%s", {"%s"}));                      // arguments are not formatted again
}

TEST(MainWindowRules, CornersOfTheWorkArea) {
    SRect area{0, 30, 1920, 1050};  // a panel at the top
    int x = -1, y = -1;
    ASSERT_TRUE(CornerPoint(0, area, 200, 300, x, y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(30, y);
    ASSERT_TRUE(CornerPoint(1, area, 200, 300, x, y));
    EXPECT_EQ(1720, x);
    EXPECT_EQ(30, y);
    ASSERT_TRUE(CornerPoint(2, area, 200, 300, x, y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(780, y);
    ASSERT_TRUE(CornerPoint(3, area, 200, 300, x, y));
    EXPECT_EQ(1720, x);
    EXPECT_EQ(780, y);
    x = y = 7;
    EXPECT_FALSE(CornerPoint(-1, area, 200, 300, x, y));
    EXPECT_FALSE(CornerPoint(4, area, 200, 300, x, y));
    EXPECT_EQ(7, x);
    EXPECT_TRUE(IsMovable(-1));
    EXPECT_FALSE(IsMovable(3));
    EXPECT_TRUE(TrayMenuAllowed(false, true, false));
    EXPECT_FALSE(TrayMenuAllowed(true, true, false));
    EXPECT_FALSE(TrayMenuAllowed(false, false, false));
    EXPECT_FALSE(TrayMenuAllowed(false, true, true));
}

}  // namespace
