// Tables of the upload's pure rules, and the request operations on the fake HTTP client.
#include <gtest/gtest.h>

#include "platform/http/fake_client.h"
#include "platform/keychain/fake_keychain.h"
#include "upload/api_requests.h"
#include "upload/upload_plan.h"

namespace tev_desktop_lib::upload {
namespace {

using nlohmann::json;
using Answer = tev::Result<tev::http::Response, tev::http::HttpError>;

TEST(MapApiStatus, RetryOrUndecided) {
  struct Case {
    std::uint16_t status;
    const char* body;
    std::optional<std::string> retry;
  };
  const Case cases[] = {
      {429, R"({"error":{"message":"Slow down"}})", "Slow down"},
      {429, R"({"message":"Later"})", "Later"},
      {429, R"({"error":{"message":5},"message":"Later"})", "Tev answered 429"},
      {429, "null", "Tev answered 429"},
      {401, "{}", "Tev answered 401"},
      {500, "{}", "Tev answered 500"},
      {599, "{}", "Tev answered 599"},
      {600, "{}", "Tev answered 600"},
      {400, R"({"message":"no"})", std::nullopt},
      {404, "{}", std::nullopt},
      {409, "{}", std::nullopt},
      {200, "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto decided = map_api_status(c.status, json::parse(c.body));
    ASSERT_EQ(decided.has_value(), c.retry.has_value());
    if (decided) {
      EXPECT_EQ(decided->kind, UploadError::Kind::Retry);
      EXPECT_EQ(decided->message, *c.retry);
    }
  }
}

TEST(ServerErrorMessage, FoundTextCutByCharacters) {
  const std::string euro = "\xe2\x82\xac";
  std::string euros;
  for (int i = 0; i < 301; ++i) euros += euro;
  struct Case {
    json body;
    std::string message;
  };
  const Case cases[] = {
      {{{"error", {{"message", "Too long"}}}}, "Too long"},
      {{{"message", "Top"}}, "Top"},
      {{{"error", {{"message", nullptr}}}, {"message", "Top"}}, "The recording was refused"},
      {{{"error", {{"message", std::string(301, 'x')}}}}, std::string(300, 'x')},
      {{{"message", euros}}, euros.substr(0, 300 * euro.size())},
      {nullptr, "The recording was refused"},
      {json::array({"message"}), "The recording was refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump().substr(0, 60));
    EXPECT_EQ(server_error_message(c.body), c.message);
  }
}

TEST(CreateMeetingBody, LengthRoundingClampingAndOptionalKeys) {
  struct Case {
    double duration;
    std::uint64_t length;
  };
  const Case lengths[] = {{0.4, 1}, {59.5, 60}, {2.5, 3}, {90000, 86400}, {-3, 1}, {NAN, 0}};
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(meeting_length(c.duration), c.length);
  }

  recorder::Session session;
  session.started_at = "2026-05-01T09:00:00Z";
  session.duration_seconds = 12;
  session.chunks = {"a.m4a", "b.m4a"};
  session.title = " \t ";
  session.user_notes = "\n";
  EXPECT_EQ(
      create_meeting_body(session).dump(),
      R"({"meeting_length":12,"number_of_chunks":2,"recorded_at":"2026-05-01T09:00:00Z","source":"desktop"})");

  session.title = "  " + std::string(300, 't') + "  ";
  session.user_notes = "  notes  ";
  session.calendar_event = json{{"title", "T"}, {"id", "e"}};
  const json body = create_meeting_body(session);
  EXPECT_EQ(body.at("title"), std::string(255, 't'));
  EXPECT_EQ(body.at("user_notes"), "  notes  ");
  EXPECT_EQ(body.at("calendar_event").dump(), R"({"id":"e","title":"T"})");
  EXPECT_EQ(body.dump().find("\"calendar_event\""), 1u);  // keys sorted
}

TEST(UploadUrls, OnlyWellFormedEntries) {
  const json answer = json::parse(R"({"upload_urls":[
    {"chunk_index":0,"upload_url":"https://s/0"},
    {"chunk_index":1.5,"upload_url":"https://s/x"},
    {"chunk_index":-1,"upload_url":"https://s/x"},
    {"chunk_index":"2","upload_url":"https://s/x"},
    {"chunk_index":3},
    {"chunk_index":2,"upload_url":"https://s/2"}]})");
  const auto urls = parse_upload_urls(answer);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].chunk_index, 0u);
  EXPECT_EQ(urls[1].upload_url, "https://s/2");
  EXPECT_TRUE(parse_upload_urls(json::parse(R"({"upload_urls":{}})")).empty());
  EXPECT_EQ(missing_chunk_indices({0, 2}, 4), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(collect_uint_values(json::parse(R"([1,"2",-3,4.5,7])")),
            (std::vector<std::uint64_t>{1, 7}));
}

TEST(UploadNames, PlainComponentsAndServiceIds) {
  for (const char* good : {"chunk_0.m4a", "notes.pdf", "..hidden"}) {
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc/passwd"}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
  EXPECT_FALSE(is_plain_file_name(std::string("a\0b", 3)));
  for (const char* good : {"5f0c-AB_12", "att_01"}) EXPECT_TRUE(is_service_id(good)) << good;
  for (const char* bad : {"", "a/b", "..", "a b", "a?b", "a%2F"}) {
    EXPECT_FALSE(is_service_id(bad)) << bad;
  }
}

class RequestsTest : public ::testing::Test {
 protected:
  void make(tev::http::FakeClient::Handler handler, tev::http::FakeClient::Handler account) {
    auto account_client = std::make_unique<tev::http::FakeClient>(std::move(account));
    account_ = account_client.get();
    auth::AuthState::Options options;
    options.service_address = "https://api.example.test";
    options.sleep = [](std::chrono::nanoseconds) -> tev::runtime::Task<void> { co_return; };
    auth_ =
        std::make_shared<auth::AuthState>(runtime_, std::move(account_client), keychain_, options);
    client_ = std::make_unique<tev::http::FakeClient>(std::move(handler));
  }

  static tev::http::Response answer(std::uint16_t status, std::string body = "") {
    tev::http::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
  }

  tev::runtime::Runtime runtime_{2, 2};
  std::shared_ptr<tev::keychain::FakeKeychain> keychain_ =
      std::make_shared<tev::keychain::FakeKeychain>();
  std::shared_ptr<auth::AuthState> auth_;
  tev::http::FakeClient* account_ = nullptr;
  std::unique_ptr<tev::http::FakeClient> client_;
};

TEST_F(RequestsTest, StorageAnswers) {
  struct Case {
    std::uint16_t status;
    const char* body;
    std::optional<std::string> retry;
  };
  const Case cases[] = {
      {200, "", std::nullopt},
      {409, "anything", std::nullopt},
      {403, "<Code>Duplicate</Code>", std::nullopt},
      {400, "the object already exists", std::nullopt},
      {403, "duplicate", "Storage refused the file (403 Forbidden)"},
      {500, "", "Storage answered 500 Internal Server Error"},
      {429, "", "Storage answered 429 Too Many Requests"},
      {404, "", "Storage refused the file (404 Not Found)"},
      {599, "", "Storage answered 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    make([&](const tev::http::Request&) { return answer(c.status, c.body); }, nullptr);
    auto stored = runtime_.block_on(
        put_to_storage({*auth_, *client_}, "https://storage.test/k?sig=1", "bytes", "audio/mp4"));
    EXPECT_EQ(stored.has_value(), !c.retry.has_value());
    if (!stored) {
      EXPECT_EQ(stored.error().kind, UploadError::Kind::Retry);
      EXPECT_EQ(stored.error().message, *c.retry);
    }
    const auto sent = client_->requests().at(0);
    EXPECT_EQ(sent.headers, (decltype(sent.headers){{"Content-Type", "audio/mp4"}}));
  }
}

TEST_F(RequestsTest, StorageAddressOfAnotherSchemeIsNeverContacted) {
  auto real = tev::http::create_client({});
  ASSERT_TRUE(real);
  make(nullptr, nullptr);
  auto stored = runtime_.block_on(
      put_to_storage({*auth_, **real}, "http://127.0.0.1:9/k", "bytes", "audio/mp4"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Could not reach storage");
}

TEST_F(RequestsTest, A401IsRetriedOnceWithARefreshedToken) {
  make([](const tev::http::Request&) { return answer(401, "{}"); },
       [](const tev::http::Request&) {
         return answer(200, R"({"accessToken":"second","refreshToken":"r2"})");
       });
  ASSERT_TRUE(auth_->store_tokens({"first", "r1"}));
  auto sent = runtime_.block_on(api_send(
      {*auth_, *client_}, ApiRequest{json{{"a", 1}}, tev::http::Method::Post, "/meetings"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Tev answered 401");
  const auto requests = client_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.at(0).second, "Bearer first");
  EXPECT_EQ(requests[1].headers.at(0).second, "Bearer second");
  EXPECT_EQ(requests[0].url, "https://api.example.test/v1/meetings");
}

TEST_F(RequestsTest, SignedOutAfterA401SendsNoSecondRequest) {
  make([](const tev::http::Request&) { return answer(401, "{}"); },
       [](const tev::http::Request&) { return answer(500); });
  ASSERT_TRUE(auth_->store_tokens({"first", "r1"}));
  ASSERT_TRUE(keychain_->remove(auth::kKeychainService, auth::kKeychainAccount));
  auto sent = runtime_.block_on(api_send_opt_body(
      {*auth_, *client_}, ApiRequest{nullptr, tev::http::Method::Delete, "/meetings/m"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Signed out; the recording will upload after you sign in");
  EXPECT_EQ(client_->requests().size(), 1u);
  EXPECT_FALSE(client_->requests()[0].body.has_value());
}

TEST_F(RequestsTest, RefusalsThroughEachOperation) {
  make([](const tev::http::Request&) { return answer(400, R"({"error":{"message":"Bad"}})"); },
       nullptr);
  ASSERT_TRUE(auth_->store_tokens({"t", "r"}));
  auto fatal = runtime_.block_on(
      api_send({*auth_, *client_}, ApiRequest{json::object(), tev::http::Method::Put, "/x"}));
  ASSERT_FALSE(fatal);
  EXPECT_EQ(fatal.error().kind, UploadError::Kind::Fatal);
  EXPECT_EQ(debug_form(fatal.error()), R"(Fatal("Bad"))");
  auto undecided = runtime_.block_on(api_send_opt_body(
      {*auth_, *client_}, ApiRequest{json::object(), tev::http::Method::Put, "/x"}));
  ASSERT_TRUE(undecided);
  EXPECT_EQ(undecided->status, 400);
  EXPECT_EQ(undecided->body.at("error").at("message"), "Bad");

  make([](const tev::http::Request&) { return answer(204, ""); }, nullptr);
  ASSERT_TRUE(auth_->store_tokens({"t", "r"}));
  auto empty = runtime_.block_on(
      api_send({*auth_, *client_}, ApiRequest{json::object(), tev::http::Method::Put, "/x"}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_null());
}

// The exit begins somewhere in an authorised request. From then on nothing leaves the upload
// client, whatever the token's refresh does: a request answered before it (a 401) is all that
// went, and its answer is taken. A request that makes something holds the exit only while it is on
// its way and its answer not yet recorded, never through a refresh.
TEST_F(RequestsTest, NothingLeavesOnceTheExitBeganWhateverTheRefreshDoes) {
  enum class ExitAt { Never, BeforeTheCall, DuringTheRefresh, AsTheFirstIsAnswered };
  enum class Refresh { Token, Fails, Cancelled, Expired };
  struct Case {
    const char* name;
    bool token_in_hand;  // else the first token is refreshed
    std::uint16_t first_status;
    ExitAt exit_at;
    Refresh refresh;
    std::size_t sent;  // requests that reach the upload client
  } cases[] = {
      {"no exit", true, 200, ExitAt::Never, Refresh::Token, 1},
      {"no exit, refreshed first", false, 200, ExitAt::Never, Refresh::Token, 1},
      {"no exit, sent again after a 401", true, 401, ExitAt::Never, Refresh::Token, 2},
      {"exit before the call", true, 200, ExitAt::BeforeTheCall, Refresh::Token, 0},
      {"first token, refresh answers", false, 200, ExitAt::DuringTheRefresh, Refresh::Token, 0},
      {"first token, refresh fails", false, 200, ExitAt::DuringTheRefresh, Refresh::Fails, 0},
      {"first token, refresh cancelled", false, 200, ExitAt::DuringTheRefresh, Refresh::Cancelled,
       0},
      {"first token, session expired", false, 200, ExitAt::DuringTheRefresh, Refresh::Expired, 0},
      {"after a 401, refresh answers", true, 401, ExitAt::DuringTheRefresh, Refresh::Token, 1},
      {"after a 401, refresh fails", true, 401, ExitAt::DuringTheRefresh, Refresh::Fails, 1},
      {"after a 401, refresh cancelled", true, 401, ExitAt::DuringTheRefresh, Refresh::Cancelled,
       1},
      {"after a 401, session expired", true, 401, ExitAt::DuringTheRefresh, Refresh::Expired, 1},
      {"exit as a 401 comes", true, 401, ExitAt::AsTheFirstIsAnswered, Refresh::Token, 1},
      {"exit as a success comes", true, 200, ExitAt::AsTheFirstIsAnswered, Refresh::Token, 1},
  };
  for (const auto& c : cases) {
    for (const bool makes_something : {true, false}) {
      for (const bool opt_body : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (makes_something ? ", a create" : "") +
                     (opt_body ? ", api_send_opt_body" : ", api_send"));
        std::stop_source exit;
        const auto stop = tev::runtime::TransferStop::create(exit.get_token());
        std::optional<bool> held_at_exit;  // whether the exit would wait for the upload
        auto begin_exit = [&] {
          exit.request_stop();
          held_at_exit = !stop->token().stop_requested();
        };
        std::size_t answered = 0;
        make(
            [&](const tev::http::Request&) -> Answer {
              if (answered++ > 0) return answer(200, "{}");
              if (c.exit_at == ExitAt::AsTheFirstIsAnswered) begin_exit();
              return answer(c.first_status, "{}");
            },
            [&](const tev::http::Request&) -> Answer {
              if (c.exit_at == ExitAt::DuringTheRefresh) begin_exit();
              switch (c.refresh) {
                case Refresh::Token:
                  return answer(200, R"({"accessToken":"second","refreshToken":"r2"})");
                case Refresh::Fails:
                  return answer(500);
                case Refresh::Cancelled:
                  return tev::fail(tev::http::HttpError{tev::http::HttpErrorKind::Cancelled, ""});
                case Refresh::Expired:
                  return answer(401);
              }
              return answer(500);
            });
        if (c.token_in_hand) {
          ASSERT_TRUE(auth_->store_tokens({"first", "r1"}));
        } else {
          ASSERT_TRUE(keychain_->write(auth::kKeychainService, auth::kKeychainAccount, "r1"));
        }
        if (c.exit_at == ExitAt::BeforeTheCall) begin_exit();
        std::optional<tev::runtime::TransferStop::Hold> hold;
        ApiRequest request{json::object(), tev::http::Method::Post, "/meetings",
                           makes_something ? &hold : nullptr};
        const ApiContext context{*auth_, *client_, stop.get()};
        const bool ok = opt_body
                            ? runtime_.block_on(api_send_opt_body(context, request)).has_value()
                            : runtime_.block_on(api_send(context, request)).has_value();

        EXPECT_EQ(client_->requests().size(), c.sent);
        const bool left_last = c.exit_at == ExitAt::Never ||
                               (c.exit_at == ExitAt::AsTheFirstIsAnswered && c.first_status == 200);
        EXPECT_EQ(ok, left_last);
        // The hold is the caller's to let go once it has recorded the answer.
        EXPECT_EQ(hold.has_value(), makes_something && left_last);
        if (c.exit_at != ExitAt::Never) {
          ASSERT_TRUE(held_at_exit.has_value()) << "the exit never came";
          EXPECT_EQ(*held_at_exit, makes_something && c.exit_at == ExitAt::AsTheFirstIsAnswered)
              << "the exit waits only for a create on its way";
        }
      }
    }
  }
  make([](const tev::http::Request&) { return answer(200); }, nullptr);
  std::stop_source exit;
  const auto stop = tev::runtime::TransferStop::create(exit.get_token());
  exit.request_stop();
  auto stored = runtime_.block_on(put_to_storage({*auth_, *client_, stop.get()},
                                                 "https://storage.test/k?sig=1", "b", "audio/mp4"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Could not reach storage");
  EXPECT_TRUE(client_->requests().empty());
}

}  // namespace
}  // namespace tev_desktop_lib::upload
