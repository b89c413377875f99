#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "auth/url_safe.h"

namespace tev_desktop_lib::auth {
namespace {

using nlohmann::json;

std::string jwt_with_payload(const std::string& payload_json, bool padded = false) {
  std::string payload = base64url_encode(payload_json);
  if (padded) {
    while (payload.size() % 4 != 0) payload += '=';
  }
  return base64url_encode(R"({"alg":"none"})") + "." + payload + ".sig";
}

TEST(UrlSafe, RandomValuesHaveTheLengthsOfTheSignInValues) {
  const std::string verifier = random_url_safe(32);
  const std::string state = random_url_safe(16);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(random_url_safe(16), state);
}

TEST(UrlSafe, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(UrlSafe, DecodeRoundTripsAndRefusesOtherAlphabets) {
  const std::string bytes("\xfb\xff\x00\x10 text", 9);
  EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  EXPECT_EQ(base64url_decode("-_8"), std::string("\xfb\xff"));
  EXPECT_EQ(base64url_decode("+/8"), std::nullopt);
  EXPECT_EQ(base64url_decode("a b"), std::nullopt);
}

TEST(UrlSafe, ConstantTimeEqualComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(TokenExpiry, OnlyUsableExpiriesWithinSixtySecondsRefresh) {
  const std::uint64_t now = 1'700'000'000;
  struct Case {
    const char* name;
    std::string token;
    bool refresh;
  };
  const Case cases[] = {
      {"exp at now + 60", jwt_with_payload(R"({"exp":1700000060})"), true},
      {"exp at now + 61", jwt_with_payload(R"({"exp":1700000061})"), false},
      {"exp long past", jwt_with_payload(R"({"exp":5})"), true},
      {"exp zero", jwt_with_payload(R"({"exp":0})"), true},
      {"padded payload", jwt_with_payload(R"({"exp":1700000060})", true), true},
      {"no dot", "opaque-token", false},
      {"empty payload", "header..sig", false},
      {"payload not base64url", "a.%%%.b", false},
      {"payload not JSON", "a." + base64url_encode("exp=1") + ".b", false},
      {"payload an array", jwt_with_payload("[1700000000]"), false},
      {"no exp", jwt_with_payload(R"({"sub":"x"})"), false},
      {"exp a float", jwt_with_payload(R"({"exp":1.5e9})"), false},
      {"exp negative", jwt_with_payload(R"({"exp":-1})"), false},
      {"exp a string", jwt_with_payload(R"({"exp":"1700000000"})"), false},
      {"exp at the top of the range", jwt_with_payload(R"({"exp":18446744073709551615})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(token_needs_refresh(c.token, now), c.refresh);
  }
}

TEST(ParseTokens, EachTokenIsLookedUpOnItsOwn) {
  struct Case {
    const char* name;
    const char* answer;
    std::optional<std::pair<std::string, std::string>> pair;
  };
  const Case cases[] = {
      {"tokens object", R"({"tokens":{"access":"a","refresh":"r"}})", {{"a", "r"}}},
      {"camel case", R"({"accessToken":"a","refreshToken":"r"})", {{"a", "r"}}},
      {"plain keys", R"({"access":"a","refresh":"r"})", {{"a", "r"}}},
      {"mixed places", R"({"tokens":{"access":"a"},"refreshToken":"r"})", {{"a", "r"}}},
      {"empty tokens access hides accessToken",
       R"({"tokens":{"access":"","refresh":"r"},"accessToken":"a"})", std::nullopt},
      {"empty refresh token", R"({"accessToken":"a","refreshToken":""})", std::nullopt},
      {"non-string skipped", R"({"accessToken":5,"access":"a","refreshToken":"r"})", {{"a", "r"}}},
      {"tokens not an object", R"({"tokens":"x","accessToken":"a","refresh":"r"})", {{"a", "r"}}},
      {"missing refresh", R"({"accessToken":"a"})", std::nullopt},
      {"not an object", R"(["a","r"])", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pair = parse_tokens(json::parse(c.answer));
    ASSERT_EQ(pair.has_value(), c.pair.has_value());
    if (pair) {
      EXPECT_EQ(pair->access, c.pair->first);
      EXPECT_EQ(pair->refresh, c.pair->second);
    }
  }
}

TEST(SignInProfile, NoTokenReachesThePage) {
  struct Case {
    const char* name;
    const char* answer;
    const char* profile;
  };
  const Case cases[] = {
      {"user object",
       R"({"tokens":{"access":"a","refresh":"r"},"user":{"id":"u","refreshToken":"r"}})",
       R"({"id":"u"})"},
      {"top level", R"({"accessToken":"a","refreshToken":"r","id":"u","email":"e@x","session":{}})",
       R"({"email":"e@x","id":"u"})"},
      {"user a string", R"({"accessToken":"a","refreshToken":"r","user":"someone"})",
       R"("someone")"},
      {"user null", R"({"accessToken":"a","refreshToken":"r","user":null})", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sign_in_profile(json::parse(c.answer)), json::parse(c.profile));
  }
}

}  // namespace
}  // namespace tev_desktop_lib::auth
