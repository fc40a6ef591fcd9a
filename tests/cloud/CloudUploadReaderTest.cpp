// Reading an upload's body in slices at once gives what reading it whole gives: the same points,
// or the same refusal, whatever lies in it or between its points.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Accounts.h"
#include "UploadReader.h"
#include "base/ThreadPool.h"

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

std::string pointText(int i, int dim, const std::string& content = "func f() {}") {
    std::string p = "{\"id\":\"p" + std::to_string(i) + "\",\"vector\":[";
    for (int d = 0; d < dim; ++d) p += (d ? "," : "") + std::to_string(0.001 * (1 + (i * 7 + d) % 97));
    return p + "],\"payload\":{\"content\":\"" + content + "\",\"filePath\":\"f" + std::to_string(i) + ".go\"}}";
}

// 250 points of 512 numbers: about 1.5 MB, read in several slices. `point` may change the text of
// any point; `between` is what separates them.
std::string bodyOf(const std::function<std::string(int)>& point = {}, const std::string& between = ",") {
    std::string body = "{\"points\":[";
    for (int i = 0; i < 250; ++i) {
        if (i) body += between;
        body += point ? point(i) : pointText(i, 512);
    }
    return body + "]}";
}

// What a read of `body` gives, as text: each point's id, payload and vector text; or the refusal.
std::string outcomeOf(const std::string& body, const std::function<std::vector<vqcloud::StoredPoint>()>& read) {
    try {
        std::string out;
        for (const auto& p : read()) {
            // The vectors' texts lie in the body, whichever way it was read.
            EXPECT_TRUE(p.vectorText.data() >= body.data() &&
                        p.vectorText.data() + p.vectorText.size() <= body.data() + body.size());
            out += p.id + " " + p.payload + " " + std::string(p.vectorText) + " " + std::to_string(p.length) + "\n";
        }
        return out;
    } catch (const vqcloud::ApiFailure& f) {
        return "refused " + std::to_string(f.status) + ": " + f.message;
    }
}

std::string outcome(const std::string& body, vq::ThreadPool* slices) {
    return outcomeOf(body, [&] { return vqcloud::readUploadPoints(body, slices); });
}

// Read ahead as the listener shows it: the bytes so far, `step` more each time, then the whole body.
std::string outcomeAhead(const std::string& body, vq::ThreadPool& pool, std::size_t step) {
    vqcloud::UploadReadAhead ahead(pool);
    for (std::size_t n = step; n < body.size(); n += step) ahead.arrived(std::string_view(body).substr(0, n));
    return outcomeOf(body, [&] { return ahead.read(body); });
}

struct Case {
    const char* name;
    std::string body;
    bool taken;  // every point stored
};

// Bodies of about 1.5 MB, taken and refused, with what is wrong in them late, past the first slices.
std::vector<Case> sliceCases() {
    const auto late = [](const std::function<std::string(int)>& change) {
        return [change](int i) { return i == 237 ? change(i) : pointText(i, 512); };
    };
    return {
        {"the usual body", bodyOf(), true},
        {"blanks between every token", "\n{ \"points\" :\t[ " + bodyOf({}, " ,\r\n ").substr(11), true},
        {"brackets, quotes and escapes in strings",
         bodyOf([](int i) { return pointText(i, 512, "a\\\"}]{[\\\\\\\" \\u005d,"); }), true},
        {"another member after the points", bodyOf().insert(bodyOf().size() - 1, ",\"x\":{\"y\":[1]}"), true},
        {"the points given twice", "{\"points\":[]," + bodyOf().substr(1), true},
        {"a number between two points", bodyOf(late([](int i) { return "5," + pointText(i, 512); })), false},
        {"a string as a point", bodyOf(late([](int) { return std::string("\"p\""); })), false},
        {"no comma between two points",
         bodyOf(late([](int i) { return pointText(i, 512) + pointText(i + 1000, 512); })), false},
        {"two commas between two points", bodyOf(late([](int i) { return "," + pointText(i, 512); })), false},
        {"a comma after the last point", bodyOf().insert(bodyOf().size() - 2, ","), false},
        {"a bracket that closes nothing", bodyOf(late([](int i) { return pointText(i, 512) + "]"; })), false},
        {"something after the body", bodyOf() + " x", false},
        {"a zero vector late in the body", bodyOf(late([](int i) {
             std::string p = pointText(i, 512);
             const auto open = p.find('[') + 1, close = p.find(']');
             std::string zeros;
             for (int d = 0; d < 512; ++d) zeros += d ? ",0" : "0";
             return p.replace(open, close - open, zeros);
         })),
         false},
        {"a vector of another length late in the body", bodyOf(late([](int i) { return pointText(i, 500); })), false},
        {"a payload nested too deeply late in the body", bodyOf(late([](int i) {
             std::string p = pointText(i, 512);
             return p.insert(p.size() - 2, ",\"deep\":" + std::string(100, '[') + std::string(100, ']'));
         })),
         false},
        {"a lone surrogate late in the body", bodyOf(late([](int i) { return pointText(i, 512, "\\ud800"); })), false},
    };
}

TEST(UploadSlices, ABodyReadInSlicesGivesWhatItsWholeReadingGives) {
    vq::ThreadPool pool(3, "test-slices");
    for (const auto& c : sliceCases()) {
        SCOPED_TRACE(c.name);
        const std::string whole = outcome(c.body, nullptr), sliced = outcome(c.body, &pool);
        // A body with no room after it for the parser to read past is read from a copy.
        const std::string snug(c.body.begin(), c.body.end());
        EXPECT_TRUE(outcome(snug, nullptr) == whole);
        const auto differ =
            std::mismatch(whole.begin(), whole.end(), sliced.begin(), sliced.end()).first - whole.begin();
        EXPECT_TRUE(sliced == whole) << "from byte " << differ << ": whole read " << whole.substr(differ, 80)
                                     << "; in slices " << sliced.substr(differ, 80);
        EXPECT_EQ(whole.rfind("refused", 0) != 0, c.taken) << whole.substr(0, 200);
    }
}

// Read while it arrives, the same: shown in pieces of the listener's size and of an odd one, or
// not at all before its end.
TEST(UploadSlices, ABodyReadWhileItArrivesGivesWhatItsWholeReadingGives) {
    vq::ThreadPool pool(3, "test-ahead");
    for (const auto& c : sliceCases()) {
        SCOPED_TRACE(c.name);
        const std::string whole = outcome(c.body, nullptr);
        for (const std::size_t step : {std::size_t(65536), std::size_t(300007), c.body.size()}) {
            const std::string ahead = outcomeAhead(c.body, pool, step);
            const auto differ =
                std::mismatch(whole.begin(), whole.end(), ahead.begin(), ahead.end()).first - whole.begin();
            EXPECT_TRUE(ahead == whole) << "shown " << step << " bytes at a time, from byte " << differ
                                        << ": whole read " << whole.substr(differ, 80) << "; read ahead "
                                        << ahead.substr(differ, 80);
        }
    }
}

// The points found as the bytes come, whatever byte the pieces end on (in a string, after a
// backslash, after a run of them longer than the scan looks back), are those of the whole body.
TEST(UploadSlices, PointsFoundAsTheBytesComeAreThoseOfTheWholeBody) {
    const std::string run(200, '\\');
    // "{@" opens a point with a member that makes it as long as a point the reader could take.
    std::vector<std::string> bodies = {
        R"( {"points": [ {@"id":"a","s":"}]"} ,{@"v":[[1],{}]} ] } )",
        R"({"points":[{@"s":"a\"}\\","t":"\\\"]"},{@"u":"\\"},{@"w":"\u0022{"}]})",
        "{\"points\":[{@\"s\":\"" + run + "\"},{@\"t\":\"" + run + "\\\"\\\"\"},{@\"z\":1}]}",
        "{\"points\":[{@\"s\":\"" + std::string(65, '\\') + "\"x\"}]}",  // an odd run: the quote is the string's
        bodyOf(),
        R"({"points":[{@"z":1},]})",
        R"({"points":[{@"z":1} {@"z":1}]})",
        R"({"points":[{"a":"}]})",
        R"({"points":[{@"z":1}]} x)",
    };
    for (auto& body : bodies)
        for (std::size_t at; (at = body.find("{@")) != std::string::npos;)
            body.replace(at, 2, R"({"pad":"0123456789abcdefghijklmnopqrstuv",)");
    for (const auto& body : bodies) {
        const Spans whole = vqcloud::uploadPointSpans(body);
        for (const std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(4093)}) {
            if (body.size() > 100000 && step < 4093) continue;
            vqcloud::PointSpanScanner scanner;
            for (std::size_t n = step; n < body.size(); n += step) scanner.scan(std::string_view(body).substr(0, n));
            EXPECT_EQ(scanner.end(body), whole) << "shown " << step << " bytes at a time: " << body.substr(0, 120);
        }
    }
    for (std::size_t b = 0; b < 5; ++b) EXPECT_FALSE(vqcloud::uploadPointSpans(bodies[b]).empty()) << bodies[b];
}

// The slices are cut only between the points of a body of the usual shape; a body of any other
// shape is read whole.
TEST(UploadSlices, PointsAreFoundOnlyInABodyOfTheUsualShape) {
    const std::string a = R"({"id":"a","s":"}]","vector":[1]})", b = R"({"v":[[1],{}],"payload":{"x":"y"}})";
    EXPECT_EQ(vqcloud::uploadPointSpans(" {\"points\": [ " + a + " ," + b + " ] } "),
              (Spans{{14, 14 + a.size()}, {16 + a.size(), 16 + a.size() + b.size()}}));
    const std::string p = R"({"id":0,"vector":[0],"payload":{}})";
    for (const char* other :
         {R"({"points":[]})", R"({"points":[P],"x":1})", R"({"x":1,"points":[P]})", R"({"point\u0073":[P]})",
          R"({"points":[P,]})", R"({"points":[P P]})", R"({"points":[1,P]})", R"({"points":[P]}})",
          R"({"points":[{"a":"}]})", R"([{"points":[P]}])", R"({"points":{}})",
          // points too short to be taken: the whole reading refuses the first at once
          R"({"points":[P,{},{}]})", R"({"points":[{"id":1}]})"}) {
        std::string body = other;
        for (std::size_t at; (at = body.find('P')) != std::string::npos;) body.replace(at, 1, p);
        EXPECT_EQ(vqcloud::uploadPointSpans(body), Spans{}) << body;
    }
    EXPECT_EQ(vqcloud::uploadPointSpans("{\"points\":[" + p + "]}"), (Spans{{11, 11 + p.size()}}));
}

}  // namespace
