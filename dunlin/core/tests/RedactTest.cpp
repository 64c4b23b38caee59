/*
 * Checks that values with secret-looking names, and the user info, query and fragment of URLs, are
 * replaced by a fixed mask while everything else passes unchanged.
 */
#include "Redact.h"

#include <gtest/gtest.h>

TEST(Redact, SecretNamesInAnyCase) {
  struct Case {
    const char* name;
    bool secret;
  } cases[] = {
      {"srtinputPassphrase", true}, {"zltpinputKey", true},       {"zixiinputDecryptionKey", true},
      {"usersPasswordHash", true},  {"clientSECRET", true},       {"srtinputNic", false},
      {"mpegiptxfecColumns", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XP::IsSecretName(c.name), c.secret) << c.name;
    EXPECT_EQ(XP::RedactValue(c.name, "v"), c.secret ? XP::kRedacted : "v") << c.name;
  }
}

// An @ marks user info only before the first slash of the path: "u@host/a@b" loses "u" but keeps
// "a@b".
TEST(RedactTest, UrlsLoseTheirUserInfoAndQuery) {
  const std::pair<const char*, std::string> cases[] = {
      {"rtmp://host/live/s", "rtmp://host/live/s"},
      {"rtmp://user:pw@host:1935/live/s", std::string("rtmp://") + XP::kRedacted + "@host:1935/live/s"},
      {"rtmp://host/live/s?token=abc", std::string("rtmp://host/live/s?") + XP::kRedacted},
      {"rtmp://u@host/a@b", std::string("rtmp://") + XP::kRedacted + "@host/a@b"},
      {"rtmp://host/a@b", "rtmp://host/a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(XP::RedactUrl(c.first), c.second) << c.first;
}

TEST(Redact, UrlsHideUserInfoAndQuery) {
  // Spelling the mask out pins its exact text, which the cases built from kRedacted cannot do.
  EXPECT_EQ(XP::RedactUrl("http://user:pw@h/p?token=abc"), "http://********@h/p?********");
  EXPECT_EQ(XP::RedactUrl("https://h:8443/a/b.m3u8"), "https://h:8443/a/b.m3u8");
  // A fragment is masked even without a query.
  EXPECT_EQ(XP::RedactUrl("http://h/p@x.ts#frag"), "http://h/p@x.ts#********");
}
