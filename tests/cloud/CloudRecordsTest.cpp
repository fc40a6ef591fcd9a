// The client's rules that need no server: error mapping, the route table, URL forming, the
// wire records, the secret-store keys and the cloud store's conversions.

#include <gtest/gtest.h>

#include "cloud/APIClient.h"
#include "cloud/AccountData.h"
#include "cloud/AuthService.h"
#include "cloud/CloudRecords.h"
#include "cloud/KeychainService.h"
#include "cloud/PrintedBody.h"
#include "vectorstore/CloudVectorStore.h"

using namespace vq;
using nlohmann::json;

// Each row feeds a raw status and body to apiErrorFromResponse and checks both the kind, which
// code branches on, and the text, which the user reads. The 401 row shows that a message in the
// body does not always get through: "nope" gives way to the fixed session text.
TEST(CloudErrors, StatusAndBodyMapToTheFixedTexts) {
    // Carries both statusCode and message. The row whose body has a message but no statusCode
    // falls back to the default permission text, so a 403's own message is used when the body is a
    // whole error record.
    const std::string verify = R"({"statusCode":403,"message":"Please verify your email first"})";
    // The messages under "errors" are joined in order with a comma, giving "Validation failed: A,
    // B", while the outer "x" is not shown. An entry without a field, or no list at all, leaves
    // the part after the colon empty.
    const std::string twoErrors =
        R"({"statusCode":422,"message":"x","errors":[{"field":"email","message":"A"},{"field":"password","message":"B"}]})";
    struct Case {
        int status;
        std::string body;
        APIError::Kind kind;
        std::string text;
    } cases[] = {
        {403, verify, APIError::Kind::forbidden, "Please verify your email first"},
        {403, "", APIError::Kind::forbidden, "You don't have permission to perform this action."},
        {403, "plain text", APIError::Kind::forbidden, "You don't have permission to perform this action."},
        {403, R"({"message":"no status"})", APIError::Kind::forbidden,
         "You don't have permission to perform this action."},
        {409, "", APIError::Kind::conflict, "Conflict occurred"},
        {422, twoErrors, APIError::Kind::validationError, "Validation failed: A, B"},
        {422, R"({"statusCode":422,"message":"x"})", APIError::Kind::validationError, "Validation failed: "},
        {422, R"({"statusCode":422,"message":"x","errors":[{"message":"A"}]})", APIError::Kind::validationError,
         "Validation failed: "},
        {400, "", APIError::Kind::serverError, "Server error (400). Please try again later."},
        {500, "", APIError::Kind::serverError, "Server error (500). Please try again later."},
        {401, R"({"statusCode":401,"message":"nope"})", APIError::Kind::unauthorized,
         "Session expired. Please sign in again."},
        {404, "", APIError::Kind::notFound, "The requested resource was not found."},
        {429, "{}", APIError::Kind::rateLimited, "Too many requests. Please try again later."},
    };
    for (const auto& c : cases) {
        const APIError e = apiErrorFromResponse(c.status, c.body);
        // Several rows share a status, so the body is printed too, to tell which one failed.
        EXPECT_EQ(e.kind(), c.kind) << c.status << " " << c.body;
        EXPECT_EQ(e.errorDescription(), c.text) << c.status << " " << c.body;
    }
}

// The second step of error mapping: an APIError, already made from a response, becomes what the
// sign-in screens show. The same unauthorized kind that reads "Session expired" elsewhere means
// wrong credentials here.
TEST(CloudErrors, SignInFailuresMapToAuthErrors) {
    // Builds a validation error from field and message pairs. The rows using it fix a precedence:
    // with both email and password errors the password one wins, though email is listed first. A
    // field with no rule of its own shows its message, and an empty list gives "Validation error".
    auto v = [](std::vector<ValidationError> list) { return APIError::validation(std::move(list)); };
    struct Case {
        APIError error;
        AuthError::Kind kind;
        std::string text;
    } cases[] = {
        {APIError::forbidden("Please verify your email first"), AuthError::Kind::emailNotVerified,
         "Please verify your email address"},
        {APIError::forbidden("Verify your email"), AuthError::Kind::unknown, "Verify your email"},
        {APIError::forbidden(), AuthError::Kind::unknown, "Access denied"},
        {v({{"email", "already exists"}, {"password", "short"}}), AuthError::Kind::weakPassword,
         "Password is too weak. Use at least 8 characters."},
        {v({{"email", "already exists"}}), AuthError::Kind::emailAlreadyExists,
         "An account with this email already exists"},
        {v({{"name", "Name is required"}}), AuthError::Kind::unknown, "Name is required"},
        {v({}), AuthError::Kind::unknown, "Validation error"},
        {APIError::of(APIError::Kind::unauthorized), AuthError::Kind::invalidCredentials, "Invalid email or password"},
        {APIError::of(APIError::Kind::tokenRefreshFailed), AuthError::Kind::unknown,
         "Failed to refresh session. Please sign in again."},
        {APIError::server(502), AuthError::Kind::serverError, "Server error. Please try again later."},
        {APIError::network("down"), AuthError::Kind::networkError, "Network error. Please check your connection."},
    };
    for (const auto& c : cases) {
        // Called on the class itself, so the mapping needs no client, keychain or server.
        const AuthError a = AuthService::mapAuthError(c.error);
        EXPECT_EQ(a.kind(), c.kind) << c.error.errorDescription();
        EXPECT_EQ(a.description(), c.text);
    }
}

// Endpoints are plain values, so method, path, bearer flag and body can be checked without sending
// anything. The last column says just whether a JSON body exists; the checks after the loop look
// at what some of those bodies hold.
TEST(CloudEndpoints, RoutesMethodsBodiesAndBearer) {
    struct Case {
        Endpoint e;
        std::string method, path;
        bool auth, body;
    } cases[] = {
        {AuthEndpoint::logout(), "POST", "auth/logout", true, false},
        {AuthEndpoint::refresh("r"), "POST", "auth/refresh", false, true},
        {AuthEndpoint::sessions(), "GET", "auth/sessions", true, false},
        {AuthEndpoint::deleteSession("s1"), "DELETE", "auth/sessions/s1", true, false},
        {AuthEndpoint::oauthExchange("c", "n", "d"), "POST", "auth/oauth/exchange", false, true},
        {EncryptionKeyEndpoint::get(), "GET", "users/me/encryption-key", true, false},
        {PersonalIndexEndpoint::list(), "GET", "users/me/indexes", true, false},
        {PersonalIndexEndpoint::create("n", "/p"), "POST", "users/me/indexes", true, true},
        {SettingsEndpoint::save({}), "PUT", "users/me/settings", true, true},
        {SynonymEndpoint::get(), "GET", "users/me/synonyms", true, false},
        {TeamEndpoint::createProject("t", "n", std::nullopt), "POST", "teams/t/projects", true, true},
        {TeamEndpoint::uploadFiles("t", "p"), "POST", "teams/t/projects/p/files/upload", true, false},
        {TeamEndpoint::downloadFile("t", "p", "f"), "GET", "teams/t/projects/p/files/f/download", true, false},
        {CloudIndexEndpoint::clear("i"), "POST", "users/me/indexes/i/clear", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wireText(c.e.method), c.method) << c.path;
        // Paths have no leading slash, because the client's base URL is put in front of them.
        EXPECT_EQ(c.e.path(), c.path);
        EXPECT_EQ(c.e.requiresAuth, c.auth) << c.path;
        EXPECT_EQ(c.e.body.has_value(), c.body) << c.path;
    }
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*AuthEndpoint::refresh("tok").body, (json{{"refreshToken", "tok"}}));
    // An absent optional argument is left out of the body altogether, not sent as null.
    EXPECT_EQ(*TeamEndpoint::createProject("t", "n", std::nullopt).body, (json{{"name", "n"}}));
    // With one field set, the body must hold that field alone, so saving one setting sends nothing
    // about the others.
    UpsertSettingsRequest only;
    only.embeddingModel = "m";
    EXPECT_EQ(*SettingsEndpoint::save(only).body, (json{{"embeddingModel", "m"}}));
    // With both numbers absent there is still a body, an empty object, which differs from having
    // no body.
    EXPECT_EQ(*CloudIndexEndpoint::updateStats("i", std::nullopt, std::nullopt).body, json::object());
    // A search without a query sends no "query"; an empty query is sent as such.
    EXPECT_FALSE(CloudIndexEndpoint::search("i", {1}, std::nullopt, 3, 0.5f).body->contains("query"));
    // std::string() is a present but empty query, unlike the std::nullopt above, and the two must
    // not be merged.
    EXPECT_EQ((*CloudIndexEndpoint::search("i", {1}, std::string(), 3, 0.5f).body)["query"], "");
}

// The base ends in a slash and the expected URLs show a single slash at the join.
TEST(CloudEndpoints, IdsStayOneSegmentAndDotsAreRefused) {
    APIClient api("http://127.0.0.1:1/api/v1/");
    // Unescaped, this id would turn into a further path segment, a query and a fragment, and so
    // address another route. Escaped, it stays the one segment after "sessions".
    EXPECT_EQ(api.urlFor(AuthEndpoint::deleteSession("a/b?c#d")),
              "http://127.0.0.1:1/api/v1/auth/sessions/a%2Fb%3Fc%23d");
    // Query values are escaped as well, slashes included, and a space becomes %20 rather than a
    // plus sign.
    EXPECT_EQ(api.urlFor(CloudIndexEndpoint::byPath("/home/me/my project")),
              "http://127.0.0.1:1/api/v1/users/me/indexes/by-path?projectPath=%2Fhome%2Fme%2Fmy%20project");
    // Percent-encoding cannot help with these: dots are left as they are, and URL rules resolve
    // "." and ".." as steps in the path, so "auth/sessions/.." would name "auth". An empty id
    // would leave the path of the collection itself. They are refused by exception instead.
    for (const char* bad : {"", ".", ".."}) {
        EXPECT_THROW(api.urlFor(AuthEndpoint::deleteSession(bad)), std::invalid_argument) << bad;
        // The same refusal must come out of the sending path as invalid_argument, not as a network
        // error.
        EXPECT_THROW(api.executeRequest(PersonalIndexEndpoint::remove(bad)), std::invalid_argument) << bad;
    }
}

TEST(CloudClient, RetryAfterAndPrintedBodies) {
    // The value is read as seconds, and fractions are allowed.
    EXPECT_EQ(parseRetryAfter("2"), 2.0);
    EXPECT_EQ(parseRetryAfter("1.5"), 1.5);
    // The whole text must be a plain unsigned number: surrounding spaces, a sign, or a dot without
    // digits give no value. The date form that HTTP also permits gives none either.
    for (const char* bad : {"", " 2", "2 ", "Wed, 21 Oct 2015 07:28:00 GMT", "-1", "abc", "."})
        EXPECT_FALSE(parseRetryAfter(bad).has_value()) << bad;
    // Members are masked by name at whatever depth they sit, here both at the top and inside an
    // object in an array.
    const std::string masked =
        maskSecrets(R"({"a":1,"nested":[{"password":"p4ss","token":"t0k"}],"key":"k3y","code":"c0de"})");
    for (const char* secret : {"p4ss", "t0k", "k3y", "c0de"})
        EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
    // Masking must leave the other members readable, or the printed body would be of no use.
    EXPECT_NE(masked.find("\"a\":1"), std::string::npos);
    // A body that is not JSON is never echoed.
    EXPECT_EQ(maskSecrets("secret-bytes here").find("secret"), std::string::npos);

    // The text as it was sent, each secret member's whole value masked, whatever its kind or depth.
    struct Case {
        std::string body;
        // A limit in characters, not bytes: {"é":"ü"} is 9 characters but 11 bytes, so 9 shows it
        // whole and 5 cuts it after the colon.
        std::size_t max;
        std::optional<std::string> shown;
    } cases[] = {
        {R"({ "a" : 1.50, "key" : {"x": [1, "}"]}, "b":"k\"ey"})", 1000,
         R"({ "a" : 1.50, "key" : "••••", "b":"k\"ey"})"},
        {R"([{"token":null},{"code":12e3},{"pass\u0077ord":"p"}])", 1000,
         R"([{"token":"••••"},{"code":"••••"},{"pass\u0077ord":"••••"}])"},
        {R"({"list":["key","token"],"refreshToken":"r","accessTokens":"kept"})", 1000,
         R"({"list":["key","token"],"refreshToken":"••••","accessTokens":"kept"})"},
        {R"({"é":"ü"})", 5, R"({"é":...)"},
        {R"({"é":"ü"})", 9, R"({"é":"ü"})"},
        {"token=abc", 1000, std::nullopt},
        {R"({"a":1)", 1000, std::nullopt},
        {"", 1000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(maskedJsonText(c.body, c.max), c.shown) << c.body;
    // "aéb" is four bytes but three characters. A limit of 2 keeps "aé" without splitting the é
    // and adds the dots; a limit of 3 already fits, so no dots follow.
    EXPECT_EQ(cutToCharacters("aéb", 2), "aé...");
    EXPECT_EQ(cutToCharacters("aéb", 3), "aéb");
}

TEST(CloudRecords, RepliesDecodeStrictly) {
    const json user{{"id", "u"}, {"email", "e@x"}, {"emailVerified", true}, {"createdAt", "2024-05-01T10:20:30.123Z"}};
    // The unknown member "extra" must be ignored, so that a reply with added members still
    // decodes.
    const json auth{{"user", user}, {"accessToken", "a"}, {"refreshToken", "r"}, {"expiresIn", 900}, {"extra", 1}};
    EXPECT_EQ(AuthResponse::decode(auth).user.email, "e@x");
    json badExpiry = auth;
    // A number sent as text is refused, not converted.
    badExpiry["expiresIn"] = "900";
    EXPECT_THROW(AuthResponse::decode(badExpiry), DecodingError);
    // An empty string counts as present; the next check shows that an absent member does not.
    EXPECT_EQ(MessageResponse::decode(json{{"message", ""}}).message, "");
    EXPECT_THROW(MessageResponse::decode(json::object()), DecodingError);
    EXPECT_THROW(AuthTokens::decode(json{{"accessToken", "a"}}), DecodingError);
    // A date without a time is refused here, whereas the full timestamp with milliseconds above is
    // accepted.
    EXPECT_THROW(
        AuthMeResponse::decode(json{{"id", "u"}, {"email", "e"}, {"emailVerified", true}, {"createdAt", "2024-05-01"}}),
        DecodingError);
    const CloudSettings empty = CloudSettings::decode(json::object());
    EXPECT_FALSE(empty.ollamaHost || empty.lspConfigs || empty.version);
    // For an optional setting null means the same as absent, but a value of the wrong type still
    // throws, as the next line checks.
    EXPECT_FALSE(CloudSettings::decode(json{{"ollamaHost", nullptr}}).ollamaHost);
    EXPECT_THROW(CloudSettings::decode(json{{"version", "3"}}), DecodingError);
    // A null lastIndexedAt is accepted, and createdAt is taken as any text: "t" passes here,
    // though the account records insist on a real timestamp.
    EXPECT_NO_THROW(CloudIndexInfo::decode(json{{"id", "i"},
                                                {"name", "n"},
                                                {"projectPath", "/p"},
                                                {"collectionName", "c"},
                                                {"vectorCount", 1},
                                                {"fileCount", 1},
                                                {"totalSize", 1},
                                                {"lastIndexedAt", nullptr},
                                                {"createdAt", "t"}}));
    // The same record without collectionName and lastIndexedAt is refused.
    EXPECT_THROW(CloudIndexInfo::decode(json{{"id", "i"},
                                             {"name", "n"},
                                             {"projectPath", "/p"},
                                             {"vectorCount", 1},
                                             {"fileCount", 1},
                                             {"totalSize", 1},
                                             {"createdAt", "t"}}),
                 DecodingError);
}

TEST(CloudRecords, TeamProjectFolderOnlyFromOneSafeComponent) {
    TeamProjectSyncState s;
    s.projectId = "p1";
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(teamProjectFolder(s));
    EXPECT_EQ(teamProjectFolder(s)->filename(), "p1");
    // The project id becomes a folder name, so anything that could leave the parent folder or name
    // a nested one gives no folder. The NUL case passes its length, or the string would end at
    // "a". 256 characters is one more than common file systems allow in a name.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3),
                                                           std::string(256, 'x')}) {
        s.projectId = bad;
        EXPECT_FALSE(teamProjectFolder(s)) << bad;
    }
}

TEST(Keychain, ItemsReplaceAndStayApartFromOtherServices) {
    auto store = std::make_shared<MemorySecretStore>();
    KeychainService keychain(store);
    using K = KeychainService::Key;
    EXPECT_EQ(KeychainService::accountName(K::enterpriseAPIKey), "enterprise_api_key");
    // The value comes first and the key second. Saving again under the same key replaces the item,
    // with no error for the duplicate.
    keychain.save("first", K::accessToken);
    keychain.save("zweite Ünïcode ✓", K::accessToken);
    EXPECT_EQ(keychain.load(K::accessToken), "zweite Ünïcode ✓");
    EXPECT_FALSE(keychain.load(K::refreshToken));
    keychain.remove(K::refreshToken);  // silent
    // Text that is not UTF-8 is refused with its own error and leaves the stored item as it was.
    keychain.save("u-1", K::userId);
    // Four ways to be invalid: bytes that UTF-8 never uses, a lead byte cut short, a lead byte
    // followed by an ordinary character after a good start, and an encoded surrogate.
    for (const std::string& bad : {std::string("\xff\xfe", 2), std::string("\xc3", 1), std::string("ok\xc3\x28", 4),
                                   std::string("\xed\xa0\x80", 3)}) {
        // Caught by hand instead of with EXPECT_THROW, so that the kind and the text can be
        // checked as well.
        try {
            keychain.save(bad, K::userId);
            ADD_FAILURE() << "saved bytes that are not UTF-8 (" << bad.size() << " bytes)";
        } catch (const KeychainError& e) {
            EXPECT_EQ(e.kind(), KeychainError::Kind::encodingFailed);
            EXPECT_EQ(std::string(e.what()), "Failed to encode value for Keychain");
        }
        // Checked after each refusal: the value must be validated before the old item is touched.
        EXPECT_EQ(keychain.load(K::userId), "u-1");
    }
    // Written straight to the store, past the check that save makes, under the account name that
    // K::userEmail uses.
    store->set("user_email", std::string("\xc3\x28", 2));  // not UTF-8: reads as absent
    EXPECT_FALSE(keychain.load(K::userEmail));
    EXPECT_EQ(KeychainError(KeychainError::Kind::saveFailed, -25299).what(),
              std::string("Failed to save to Keychain (status: -25299)"));
}

// A slice holds a tenth of the points, rounded up, but at most 500, and the last one takes the
// rest. For 11 points a tenth rounds up to 2, giving five slices of 2 and one of 1. No points give
// no slices.
TEST(CloudVectorStoreRules, SliceSizesAndPayloadConversion) {
    struct Case {
        std::size_t n;
        std::vector<std::size_t> sizes;
    } cases[] = {{0, {}},
                 {1, {1}},
                 {10, std::vector<std::size_t>(10, 1)},
                 {11, {2, 2, 2, 2, 2, 1}},
                 {95, {10, 10, 10, 10, 10, 10, 10, 10, 10, 5}},
                 {5000, std::vector<std::size_t>(10, 500)}};
    for (const auto& c : cases) EXPECT_EQ(CloudVectorStore::uploadSliceSizes(c.n), c.sizes) << c.n;
    // A tenth would be 1235, so the cap applies: 24 slices of 500 make 12000, and the 25th holds
    // the remaining 345.
    auto big = CloudVectorStore::uploadSliceSizes(12345);
    EXPECT_EQ(big.size(), 25u);
    EXPECT_EQ(big.back(), 345u);

    // A point with the local payload names, which the conversion renames for the cloud: "code" to
    // content, "file" to filePath, "type" to symbolKind.
    VectorPoint code{"id1",
                     {1, 2},
                     {{"code", "int f();"},
                      {"file", "a.cpp"},
                      {"line", 10},
                      {"end_line", 20},
                      {"type", "function"},
                      {"is_complete_symbol", true},
                      {"chunk_index", 2.0}}};
    const auto p = CloudVectorStore::makeCloudPoint(code);
    // Compares the whole object, so a stray member fails too: chunk_index was given above and must
    // not appear.
    EXPECT_EQ(toJson(p.payload), (json{{"content", "int f();"},
                                       {"filePath", "a.cpp"},
                                       {"symbolKind", "function"},
                                       {"startLine", 10},
                                       {"endLine", 20},
                                       {"isCompleteSymbol", true}}));
    CloudSearchResult doc;
    doc.id = "d";
    doc.score = 0.5f;
    doc.fields.content = "text";
    doc.fields.filePath = "doc.pdf";
    // The content type picks the local names on the way back: a document's content is returned
    // under "text", with its page number.
    doc.fields.contentType = "document";
    doc.fields.pageNumber = 3;
    const auto r = CloudVectorStore::makeSearchResult(doc);
    EXPECT_EQ(*r.payload->at("text").string(), "text");
    EXPECT_EQ(r.payload->at("page_number").intValue(), 3);
    // Without a content type the same result is treated as code, and its content moves to "code".
    doc.fields.contentType.reset();
    doc.fields.chunkIndex = 4;
    const auto c = CloudVectorStore::makeSearchResult(doc);
    EXPECT_EQ(*c.payload->at("code").string(), "text");
    // A chunk index set on a code result is not passed on, matching the upload direction, which
    // leaves it out too.
    EXPECT_FALSE(c.payload->count("chunk_index"));
}
