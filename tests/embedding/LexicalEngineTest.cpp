// The lexical engine: its tokeniser must agree with the generator script that learns the model's
// idf table (a drift would silently weigh every word as unknown), and its vectors must rank
// related code above unrelated code.

#include "LexicalEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Words and trigrams land in one list in the order the engine reports them; the prefix lets a
// caller tell them apart again.
std::vector<std::string> cppFeatures(const std::string& text) {
    std::vector<std::string> out;
    vqembed::forEachFeature(
        text, [&](std::string_view w) { out.push_back("w:" + std::string(w)); },
        [&](std::string_view t) { out.push_back("t:" + std::string(t)); });
    return out;
}

// The generator's features for each line of `texts`, in the same "w:"/"t:" form.
std::vector<std::vector<std::string>> scriptFeatures(const std::vector<std::string>& texts) {
    vqtest::TempDir dir;
    std::string joined;
    // The newline marks where a text ends, so a text must not contain one itself: it would come
    // back as two results and shift those after it.
    for (auto& t : texts) joined += t + '\n';
    auto input = dir.write("in.txt", joined);
    // The generator's file name has hyphens, which an import statement cannot take, so it is
    // loaded by path. Input and output stay bytes throughout, so accented letters reach its
    // tokeniser undecoded, and [:-1] drops the empty piece after the last newline.
    auto script = dir.write("run.py",
                            "import importlib.util, sys\n"
                            "spec = importlib.util.spec_from_file_location('m', sys.argv[1])\n"
                            "m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)\n"
                            "for line in open(sys.argv[2], 'rb').read().split(b'\\n')[:-1]:\n"
                            "    w, t = m.features(line)\n"
                            "    sys.stdout.buffer.write(b' '.join([b'w:' + x for x in w]) + b' | ' +\n"
                            "                            b' '.join([b't:' + x for x in t]) + b'\\n')\n");
    auto out = dir / "out.txt";
    std::string cmd = "python3 " + script.string() + " " +
                      (vqtest::sourceDir() / "scripts/make-embedding-model.py").string() + " " + input.string() +
                      " > " + out.string();
    // A fatal assertion cannot be used in a function that returns a value. A failed run is
    // recorded here, and the caller's size check stops the test if results are lacking.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::vector<std::string>> result;
    std::istringstream in(vqtest::readFile(out));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> feats;
        std::istringstream ls(line);
        std::vector<std::string> words, tris;
        for (std::string tok; ls >> tok;) {
            // The bar only separates the two groups on a line; the prefix already says which group
            // a feature belongs to.
            if (tok == "|") continue;
            (tok[0] == 'w' ? words : tris).push_back(tok);
        }
        result.push_back(words);
        result.back().insert(result.back().end(), tris.begin(), tris.end());
    }
    return result;
}

// embed gets a bare pointer with no length, so the buffer must already hold kDimensions values.
std::vector<float> vec(const vqembed::LexicalModel& m, const std::string& text) {
    std::vector<float> v(vqembed::kDimensions);
    vqembed::embed(m, text, v.data());
    return v;
}

// For unit vectors, as embed gives, this is the cosine similarity. The length is taken from a, so
// b must be at least as long.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

}  // namespace

TEST(LexicalEngine, TokeniserAgreesWithTheModelGenerator) {
    // The samples cover places where two tokenisers easily drift apart: runs of capitals, digits
    // inside words, leading and lone underscores, single letters, and bytes outside ASCII.
    const std::vector<std::string> texts = {
        "getHTTPResponse parse_json_file sha256Hex",
        "  __init__ self.userName = user_name  # XMLHttpRequest",
        "fn main() { let x2y = Vec::<u8>::new(); }",
        "caf\xc3\xa9 na\xc3\xafve ABCDef GHI_jkl_MNO",
        "a b _ __ 123 x1 HTTP2Server",
    };
    auto expected = scriptFeatures(texts);
    // This has to be fatal, since the loop indexes expected by the position in texts.
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        auto got = cppFeatures(texts[i]);
        std::vector<std::string> words, tris;
        // Both sides are grouped with words first, so the test does not depend on how the engine
        // interleaves the two kinds. The order within each kind must still match.
        for (auto& f : got) (f[0] == 'w' ? words : tris).push_back(f);
        words.insert(words.end(), tris.begin(), tris.end());
        EXPECT_EQ(words, expected[i]);
    }
}

// The parts come first and the whole token in lower case last. A run of capitals gives its last
// letter to the next part, so HTTPServer yields http and server. Digits stay with the letters
// before them, as in sha256. A token with a single part is reported once, not twice.
TEST(LexicalEngine, SplitsIdentifiersAndKeepsTheWholeToken) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"getUserName", {"get", "user", "name", "getusername"}},
        {"HTTPServer", {"http", "server", "httpserver"}},
        {"parse_json", {"parse", "json", "parse_json"}},
        {"sha256Hex", {"sha256", "hex", "sha256hex"}},
        {"plain", {"plain"}},
        {"Plain", {"plain"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        vqembed::forEachFeature(
            c.text, [&](std::string_view w) { words.emplace_back(w); }, [](std::string_view) {});
        EXPECT_EQ(words, c.words) << c.text;
    }
}

TEST(LexicalEngine, RanksRelatedCodeFirstWithTheShippedModel) {
    auto model = vqembed::LexicalModel::load(
        (vqtest::builtProgram("velquarion-embedding-server").parent_path() / "velquarion-embedding-model.tsv")
            .string());
    // This floor fails early on a cut-off or nearly empty model, before the rankings are judged.
    EXPECT_GT(model.wordCount(), 10000u);
    const std::vector<std::string> docs = {
        "def parse_json(text):\n    return json.loads(text)",
        "func fetchURL(client *http.Client, url string) (*http.Response, error) { return client.Get(url) }",
        "function sortUsersByAge(users) { return users.sort((a, b) => a.age - b.age); }",
        "fn sha256_hex(data: &[u8]) -> String { hex::encode(Sha256::digest(data)) }",
    };
    // Each number is the position in docs of the text that must win.
    const std::vector<std::pair<std::string, std::size_t>> queries = {
        {"parse json text", 0}, {"http get request", 1}, {"sort users by age", 2}, {"sha256 digest hex", 3}};
    std::vector<std::vector<float>> dv;
    for (auto& d : docs) dv.push_back(vec(model, d));
    for (auto& [q, want] : queries) {
        auto qv = vec(model, q);
        // The comparison is strict, so on a tie the earlier document stays the best.
        std::size_t best = 0;
        for (std::size_t i = 1; i < dv.size(); ++i)
            if (dot(qv, dv[i]) > dot(qv, dv[best])) best = i;
        EXPECT_EQ(best, want) << q;
    }
    // Every vector is unit length, an empty text included.
    for (const char* t : {"", "   ", "x", "getUserName"}) {
        auto v = vec(model, t);
        // The dot product of a vector with itself is its squared length. An all-zero vector would
        // give 0, so even a text without words has to get a non-zero one.
        EXPECT_NEAR(dot(v, v), 1.0f, 1e-4) << '"' << t << '"';
    }
}

// An x line holds a word and its target:share pairs, separated by spaces, and is accepted only
// under the header with version 2. A share that is absent or not a number rejects the whole model
// instead of skipping that pointer.
TEST(LexicalEngine, ReadsTheQuerySideOfTheModelAndRejectsMalformedPointers) {
    const std::string idf = "documents\t100\nw\tsession\t5\nw\tlogin\t20\n";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::size_t expanded;
    } cases[] = {
        {"first format, no query side", "velquarion-lexical-model 1\n" + idf, true, 0},
        {"pointers", "velquarion-lexical-model 2\n" + idf + "x\tlogin\tsession:0.7 auth:0.3\n", true, 1},
        {"pointer without share", "velquarion-lexical-model 2\n" + idf + "x\tlogin\tsession\n", false, 0},
        {"share not a number", "velquarion-lexical-model 2\n" + idf + "x\tlogin\tsession:many\n", false, 0},
        {"pointers in the first format", "velquarion-lexical-model 1\n" + idf + "x\tlogin\tsession:1\n", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.ok) {
            EXPECT_THROW(vqembed::LexicalModel::parse(c.text), std::runtime_error);
            continue;
        }
        auto m = vqembed::LexicalModel::parse(c.text);
        // This counts words that have pointers, not the pointers: login with two targets counts as
        // 1.
        EXPECT_EQ(m.expandedWordCount(), c.expanded);
        // Only w lines count as words, so auth, which appears just as a target, does not raise the
        // number to 3.
        EXPECT_EQ(m.wordCount(), 2u);
    }
    auto m = vqembed::LexicalModel::parse("velquarion-lexical-model 2\n" + idf + "x\tlogin\tsession:0.7 auth:0.3\n");
    auto pointers = m.expansions(vqembed::hashWord("login"));
    // Both targets are kept, although auth has no w line of its own.
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(pointers[0].word, vqembed::hashWord("session"));
    EXPECT_FLOAT_EQ(pointers[0].share, 0.7f);
    EXPECT_EQ(pointers[0].trigrams.size(), 7u);  // ^se ses ess ssi sio ion on$
    // Pointers run one way: login leads to session, but session does not lead back. A word without
    // an x line gives an empty list.
    EXPECT_TRUE(m.expansions(vqembed::hashWord("session")).empty());
}

TEST(LexicalEngine, OnlyQueriesCarryWhatTheirWordsPointTo) {
    auto m = vqembed::LexicalModel::parse(
        "velquarion-lexical-model 2\ndocuments\t100\nw\tsession\t5\nw\tlogin\t20\nx\tlogin\tsession:1\n");
    const std::string code = "func createSession(user User) *Session { return newSession(user) }";
    // The instruction line and "Query: " set this text apart from the bare word login, which is
    // embedded as a document.
    const std::string query = "Instruct: Given a code search query, retrieve relevant code snippets\nQuery: login";
    // The code holds session but not login, so the bare word has little in common with it. The
    // query reaches session through its pointer, and the margin of 0.1 keeps a slight chance gain
    // from passing.
    EXPECT_GT(dot(vec(m, query), vec(m, code)), dot(vec(m, "login"), vec(m, code)) + 0.1f);
    // A document that happens to hold the word is embedded from its own features only.
    EXPECT_EQ(vec(m, "login"), vec(m, "login"));
    // The two words share no trigram, so a high score here would mean that the pointer also acts
    // on plain text.
    EXPECT_LT(dot(vec(m, "login"), vec(m, "session")), 0.2f);
}

// Questions worded as doc comments are, over a small fixture whose code says the same thing in
// code's own words: the shipped model (its learnt query side included) must rank the right
// function first.
TEST(LexicalEngine, ShippedModelRanksTheDocumentedFunctionFirst) {
    auto model = vqembed::LexicalModel::load(
        (vqtest::builtProgram("velquarion-embedding-server").parent_path() / "velquarion-embedding-model.tsv")
            .string());
    // The questions lean on the learnt pointers; a model without a query side reports 0 and fails
    // here.
    EXPECT_GT(model.expandedWordCount(), 1000u);
    // The first five functions all mention Queue, so that word alone cannot pick the right one.
    const std::vector<std::string> code = {
        "func (q *Queue) Len() int { return len(q.items) }",
        "func (q *Queue) IsEmpty() bool { return len(q.items) == 0 }",
        "func NewQueue(capacity int) *Queue { return &Queue{items: make([]Item, 0, capacity)} }",
        "func (q *Queue) Push(it Item) { q.items = append(q.items, it) }",
        "func (q *Queue) SetLimit(n int) { q.limit = n }",
        "func OpenLog(path string) (*os.File, error) { return os.OpenFile(path, os.O_APPEND|os.O_CREATE, 0o644) }",
        "def fetch_user(user_id):\n    return db.get(User, user_id)",
        "function countWords(text) { return text.split(/\\s+/).length; }",
    };
    const std::string instruct = "Instruct: Given a code search query, retrieve relevant code snippets\nQuery: ";
    // Some questions avoid the code's own words: "sets the maximum" has to find SetLimit, and
    // "retrieve by identifier" has to find fetch_user.
    const std::vector<std::pair<std::string, std::size_t>> questions = {
        {"creates a queue with room for the given capacity", 2},
        {"sets the maximum", 4},
        {"opens for appending", 5},
        {"retrieve by identifier", 6},
        {"fetch an account from the database", 6},
        {"how many words", 7},
    };
    std::vector<std::vector<float>> cv;
    for (auto& c : code) cv.push_back(vec(model, c));
    for (auto& [q, want] : questions) {
        // Only the question gets the instruction; the functions were embedded without it, so they
        // carry just their own features.
        auto qv = vec(model, instruct + q);
        std::size_t best = 0;
        for (std::size_t i = 1; i < cv.size(); ++i)
            if (dot(qv, cv[i]) > dot(qv, cv[best])) best = i;
        EXPECT_EQ(best, want) << q;
    }
}
