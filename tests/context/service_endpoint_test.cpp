#include "context/service_endpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "context/application_context.h"

namespace tev_desktop_lib::context {
namespace {

Environment environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

class ServiceEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_file_ = std::filesystem::temp_directory_path() /
               ("tev-endpoint-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(ca_file_) << "-----BEGIN CERTIFICATE-----\n";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(ca_file_, ignored);
  }
  std::filesystem::path ca_file_;
};

TEST_F(ServiceEndpointTest, AReleaseBuildIgnoresTheVariablesEntirely) {
  for (const auto& variables : std::vector<std::map<std::string, std::string>>{
           {{"TEV_DEV_API_ORIGIN", "https://127.0.0.1:4443"}, {"TEV_DEV_CA_FILE", ca_file_}},
           {{"TEV_DEV_API_ORIGIN", "ftp://bad"}},
           {{"TEV_DEV_CA_FILE", "relative.pem"}},
       }) {
    const auto endpoint = service_endpoint_from(BuildKind::Release, environment_of(variables));
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    EXPECT_EQ(endpoint->origin, "https://api.tevlumen.ai");
    EXPECT_EQ(endpoint->ca_file, "");
    EXPECT_FALSE(endpoint->is_test);
  }
}

TEST_F(ServiceEndpointTest, ADevelopmentBuildFollowsAValidTestService) {
  struct Case {
    std::string origin;
    bool with_ca;
    std::string expected_origin;
    std::string host;
    std::uint16_t port;
    std::string connect_sources;
  };
  const Case cases[] = {
      {"https://127.0.0.1:4443", true, "https://127.0.0.1:4443", "127.0.0.1", 4443,
       "https://127.0.0.1:4443 wss://127.0.0.1:4443"},
      {"HTTPS://Staging.Example.COM/", false, "https://staging.example.com", "staging.example.com",
       443, "https://staging.example.com wss://staging.example.com"},
      {"https://test.example.com:443", false, "https://test.example.com", "test.example.com", 443,
       "https://test.example.com wss://test.example.com"},
      {"http://localhost:3000", false, "http://localhost:3000", "localhost", 3000,
       "http://localhost:3000 ws://localhost:3000"},
      {"http://127.0.0.2", false, "http://127.0.0.2", "127.0.0.2", 80,
       "http://127.0.0.2 ws://127.0.0.2"},
      {"http://[::1]:8080", false, "http://[::1]:8080", "[::1]", 8080,
       "http://[::1]:8080 ws://[::1]:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    std::map<std::string, std::string> variables{{"TEV_DEV_API_ORIGIN", c.origin}};
    if (c.with_ca) variables["TEV_DEV_CA_FILE"] = ca_file_;
    const auto endpoint =
        service_endpoint_from(BuildKind::Development, environment_of(std::move(variables)));
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    EXPECT_EQ(endpoint->origin, c.expected_origin);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->ca_file, c.with_ca ? ca_file_.string() : "");
    EXPECT_TRUE(endpoint->is_test);
    EXPECT_EQ(endpoint->connect_sources(), c.connect_sources);
  }
}

TEST_F(ServiceEndpointTest, ADevelopmentBuildWithoutTheVariablesUsesTheRealService) {
  for (const auto& variables : std::vector<std::map<std::string, std::string>>{
           {}, {{"TEV_DEV_API_ORIGIN", ""}, {"TEV_DEV_CA_FILE", ""}}}) {
    const auto endpoint = service_endpoint_from(BuildKind::Development, environment_of(variables));
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    EXPECT_EQ(endpoint->origin, "https://api.tevlumen.ai");
    EXPECT_FALSE(endpoint->is_test);
  }
}

TEST_F(ServiceEndpointTest, ADevelopmentBuildRefusesWhatItCannotUseAndSaysWhich) {
  struct Case {
    std::string origin;  // empty: not set
    std::string ca_file;
    std::string names;  // the variable the error must name
  };
  const std::string ca = ca_file_.string();
  const Case cases[] = {
      {"ftp://127.0.0.1", "", "TEV_DEV_API_ORIGIN"},
      {"127.0.0.1:4443", "", "TEV_DEV_API_ORIGIN"},
      {"http://example.com", "", "TEV_DEV_API_ORIGIN"},  // plain http off the machine
      {"http://127.0.0.1.evil.test", "", "TEV_DEV_API_ORIGIN"},
      {"https://127.0.0.1:4443/v1", "", "TEV_DEV_API_ORIGIN"},  // a path
      {"https://user@example.com", "", "TEV_DEV_API_ORIGIN"},
      {"https://example.com?x=1", "", "TEV_DEV_API_ORIGIN"},
      {"https://example.com:0", "", "TEV_DEV_API_ORIGIN"},
      {"https://example.com:65536", "", "TEV_DEV_API_ORIGIN"},
      {"https://example.com:44x", "", "TEV_DEV_API_ORIGIN"},
      {"https://", "", "TEV_DEV_API_ORIGIN"},
      {"https://exa mple.com", "", "TEV_DEV_API_ORIGIN"},
      {"https://[::1", "", "TEV_DEV_API_ORIGIN"},
      {"https://127.0.0.1:4443", "relative/ca.pem", "TEV_DEV_CA_FILE"},
      {"https://127.0.0.1:4443", "/nonexistent/tev/ca.pem", "TEV_DEV_CA_FILE"},
      {"http://127.0.0.1:4443", ca, "TEV_DEV_CA_FILE"},  // a CA for a plain connection
      {"", ca, "TEV_DEV_CA_FILE"},  // a test CA would otherwise be trusted for the real service
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " / " + c.ca_file);
    std::map<std::string, std::string> variables;
    if (!c.origin.empty()) variables["TEV_DEV_API_ORIGIN"] = c.origin;
    if (!c.ca_file.empty()) variables["TEV_DEV_CA_FILE"] = c.ca_file;
    const auto endpoint =
        service_endpoint_from(BuildKind::Development, environment_of(std::move(variables)));
    ASSERT_FALSE(endpoint.has_value()) << endpoint->origin;
    EXPECT_NE(endpoint.error().find(c.names), std::string::npos) << endpoint.error();
  }
}

TEST(ServiceEndpoint, ThePagesMayConnectToTheServiceTheyAreGivenAndNoOther) {
  ServiceEndpoint test;
  test.origin = "https://127.0.0.1:4443";
  test.host = "127.0.0.1";
  test.port = 4443;
  const auto policy_test = content_security_policy(test);
  const auto policy_real = content_security_policy(built_in_service());
  ASSERT_EQ(policy_test.size(), policy_real.size());
  for (std::size_t i = 0; i < policy_test.size(); ++i) {
    SCOPED_TRACE(policy_test[i].first);
    if (policy_test[i].first == "connect-src") {
      EXPECT_NE(policy_test[i].second.find(" https://127.0.0.1:4443 wss://127.0.0.1:4443 "),
                std::string::npos);
      EXPECT_EQ(policy_test[i].second.find("api.tevlumen.ai"), std::string::npos);
      EXPECT_NE(policy_real[i].second.find(" https://api.tevlumen.ai wss://api.tevlumen.ai "),
                std::string::npos);
      EXPECT_EQ(policy_real[i].second.find("127.0.0.1"), std::string::npos);
    } else {
      EXPECT_EQ(policy_test[i].second, policy_real[i].second);
    }
  }
}

}  // namespace
}  // namespace tev_desktop_lib::context
