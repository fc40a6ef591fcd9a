// The JSON-RPC records: what decodes to what, and which keys an encoded reply carries.

#include "bridge/MCPCLIServer.h"
#include "bridge/MCPProtocol.h"

#include <gtest/gtest.h>

namespace {

using vqmcp::DecodingError;
using vqmcp::Json;
using vqmcp::JSONRPCId;
using vqmcp::JSONRPCRequest;
using vqmcp::JSONRPCResponse;
using vqmcp::JSONValue;

// A compact rendering that keeps int and double apart ("i:5", "d:5.5").
std::string kindOf(const JSONValue& v) {
    if (v.isNull()) return "null";
    if (v.isBool()) return std::get<bool>(v.value) ? "b:true" : "b:false";
    if (v.isInt()) return "i:" + std::to_string(std::get<std::int64_t>(v.value));
    // dump writes a short decimal text that reads back as the same double, for instance
    // 9.223372036854776e+18, where std::to_string would print a fixed six decimals.
    if (v.isDouble()) return "d:" + Json(std::get<double>(v.value)).dump();
    if (v.isString()) return "s:" + std::get<std::string>(v.value);
    // The scalar kinds have all returned above, so what is left is an array or an object. A comma
    // follows each element, the last included, and members appear in stored order: {"b":1,"a":[]}
    // becomes "{b=i:1,a=[],}".
    std::string out = v.isArray() ? "[" : "{";
    if (v.isArray()) {
        for (const auto& e : std::get<JSONValue::Array>(v.value)) out += kindOf(e) + ",";
    } else {
        for (const auto& [k, e] : std::get<JSONValue::Object>(v.value)) out += k + "=" + kindOf(e) + ",";
    }
    return out + (v.isArray() ? "]" : "}");
}

TEST(BridgeProtocol, ValuesKeepIntegersApartFromFractions) {
    // The value decides the kind, not the spelling. 3.0, 1e3 and -0.0 have no fraction and fit 64
    // bits, so they become the integers 3, 1000 and 0. 9223372036854775808 is one above the
    // largest signed 64-bit value and stays a double. Object members keep the order of the text, b
    // before a.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3", "i:3"},
        {"3.0", "i:3"},
        {"-0.0", "i:0"},
        {"3.5", "d:3.5"},
        {"1e3", "i:1000"},
        {"9223372036854775807", "i:9223372036854775807"},
        {"-9223372036854775808", "i:-9223372036854775808"},
        {"9223372036854775808", "d:9.223372036854776e+18"},
        {"\"3\"", "s:3"},
        {"true", "b:true"},
        {"false", "b:false"},
        {"null", "null"},
        {"[1,[2.5,\"x\"],{}]", "[i:1,[d:2.5,s:x,],{},]"},
        {"{\"b\":1,\"a\":[]}", "{b=i:1,a=[],}"},
    };
    for (const auto& [text, expected] : cases) {
        Json j = Json::parse(text);
        // decode and from are two ways to the same value, so both are held to the same
        // expectation.
        EXPECT_EQ(kindOf(JSONValue::decode(j)), expected) << text;
        EXPECT_EQ(kindOf(JSONValue::from(j)), expected) << text;
        // Encoding gives back the same value.
        EXPECT_EQ(kindOf(JSONValue::decode(JSONValue::decode(j).encode())), expected) << text;
    }
}

TEST(BridgeProtocol, DecodesRequestsAndKeepsNotificationsApart) {
    struct Case {
        const char* text;
        const char* expected;  // "error" or "id=<kind> method=<m> params=<kind|absent>"
    };
    // An id of null counts as absent, which makes the request a notification. 7.0 is accepted as
    // the integer 7, but 1.5 is an error, and so is 18446744073709551615, which does not fit a
    // signed 64-bit integer. jsonrpc has to be present as a string, yet its text is not checked:
    // "1.0" passes. params of null reads as absent, while an empty array is kept, and unknown keys
    // are ignored.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":7,"method":"x"})", "id=i:7 method=x params=absent"},
        {R"({"jsonrpc":"2.0","id":"7","method":"x"})", "id=s:7 method=x params=absent"},
        {R"({"jsonrpc":"2.0","id":7.0,"method":"x"})", "id=i:7 method=x params=absent"},
        {R"({"jsonrpc":"2.0","id":null,"method":"x"})", "id=absent method=x params=absent"},
        {R"({"jsonrpc":"2.0","method":"x"})", "id=absent method=x params=absent"},
        {R"({"jsonrpc":"1.0","id":1,"method":"x","params":null})", "id=i:1 method=x params=absent"},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":[]})", "id=i:1 method=x params=[]"},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"n":5},"extra":1})", "id=i:1 method=x params={n=i:5,}"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"x"})", "error"},
        {R"({"jsonrpc":"2.0","id":true,"method":"x"})", "error"},
        {R"({"jsonrpc":"2.0","id":[1],"method":"x"})", "error"},
        {R"({"jsonrpc":"2.0","id":{},"method":"x"})", "error"},
        {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"x"})", "error"},
        {R"({"id":1,"method":"x"})", "error"},
        {R"({"jsonrpc":2.0,"id":1,"method":"x"})", "error"},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", "error"},
        {R"({"jsonrpc":"2.0","id":1})", "error"},
        {R"(["jsonrpc"])", "error"},
    };
    for (const Case& c : cases) {
        std::string got;
        // Only DecodingError becomes "error". Another exception, such as a parse failure of the
        // row's own text, leaves the test and fails it.
        try {
            JSONRPCRequest r = JSONRPCRequest::decode(Json::parse(c.text));
            std::string id = "absent";
            // The outer optional tells a notification from a request; the kind inside it is a
            // separate question.
            if (r.id) {
                switch (r.id->kind()) {
                    case JSONRPCId::Kind::string:
                        id = "s:" + r.id->text();
                        break;
                    case JSONRPCId::Kind::integer:
                        id = "i:" + std::to_string(r.id->number());
                        break;
                    // Printed differently from "absent", so the row with a null id would fail if
                    // decode kept the null as an id.
                    case JSONRPCId::Kind::null:
                        id = "null";
                        break;
                }
            }
            got = "id=" + id + " method=" + r.method + " params=" + (r.params ? kindOf(*r.params) : "absent");
        } catch (const DecodingError&) {
            got = "error";
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(BridgeProtocol, IdentifiersCompareByKindAndValue) {
    // A reply has to carry the id exactly as the client sent it, so the number 1 and the text "1"
    // are different ids.
    EXPECT_NE(JSONRPCId::integer(1), JSONRPCId::string("1"));
    EXPECT_EQ(JSONRPCId::null(), JSONRPCId::null());
    EXPECT_EQ(JSONRPCId::string("a"), JSONRPCId::string("a"));
    EXPECT_NE(JSONRPCId::integer(1), JSONRPCId::integer(2));
}

TEST(BridgeProtocol, RepliesCarryOnlyTheKeysThatAreSet) {
    struct Case {
        JSONRPCResponse response;
        const char* expected;
    };
    JSONRPCResponse ok;
    ok.id = JSONRPCId::integer(1);
    ok.result = JSONValue(JSONValue::Object{{"x", 1}});
    JSONRPCResponse err;
    err.id = JSONRPCId::string("a");
    // The third member is left empty, and the encoded error then holds just code and message.
    err.error = vqmcp::JSONRPCError{-32601, "Method not found", std::nullopt};
    JSONRPCResponse nullId;
    // An id set to null is written as "id":null. This differs from noId below, where the id is not
    // set and the key is left out.
    nullId.id = JSONRPCId::null();
    nullId.error = vqmcp::JSONRPCError{-32700, "Parse error", std::nullopt};
    JSONRPCResponse noId;
    // A result that holds null is still a result, so its key is written. Leaving result unset, as
    // in the error replies, drops the key.
    noId.result = JSONValue(nullptr);
    const std::vector<Case> cases = {
        {ok, R"({"jsonrpc":"2.0","id":1,"result":{"x":1}})"},
        {err, R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found"}})"},
        {nullId, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {noId, R"({"jsonrpc":"2.0","result":null})"},
    };
    // The encoded text itself is compared, so the order of the keys and the lack of spaces are
    // checked along with the values.
    for (const Case& c : cases) EXPECT_EQ(c.response.encode().dump(), c.expected);
}

TEST(BridgeProtocol, ToolNamesStayOnePathSegment) {
    // Letters, digits, "_" and "-" stay as they are in these rows, and the other bytes become "%"
    // and two upper-case hex digits. Dots are encoded too, so "../x" turns into "%2E%2E%2Fx" and
    // cannot climb out of its directory. The encoding works on UTF-8 bytes: "é" is two of them and
    // gives "%C3%A9".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"search_codebase", "search_codebase"},
        {"get-tool-guide2", "get-tool-guide2"},
        {"../x", "%2E%2E%2Fx"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"é ~", "%C3%A9%20%7E"},
        {"", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(vqmcp::MCPCLIServer::encodePathSegment(name), expected) << name;
}

}  // namespace
