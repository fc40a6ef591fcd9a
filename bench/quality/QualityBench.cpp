// Search quality on held-out code: every documented top-level Go function of the given source
// roots becomes a question (the first sentence of its doc comment, without the leading function
// name), the code is indexed with all line comments removed, and each question is asked through
// the real search path (query widening, embedding server, hybrid query in velquarion-vectordb,
// re-ranking, the cut). Printed beside it, from the same run: the engine alone (the query's
// vector against the collection, no keywords, no cut), the engine on the widened query text the
// search path embeds (the cut leaves about one result, so the product's first result is mostly
// this row's), and a BM25 baseline over the same functions with identifier splitting.
//
// The default roots are Debian Go packages (golang-github-spf13-cobra-dev and what it pulls in,
// golang-github-sirupsen-logrus-dev, golang-github-pelletier-go-toml-dev) below
// /usr/share/gocode/src/github.com; scripts/make-embedding-model.py never reads /usr/share/gocode.
//
//   quality_bench [--root DIR ...] [--questions N] [--threshold T] [--dump FILE] [--cloud]
//
// --cloud also indexes the project through velquarion-cloud (in front of the same vector
// database, in its own collection) and prints, for local and cloud storage side by side, what the
// search tool gives at its default arguments (top_k 5, threshold 0.5): the share of questions
// answered at all, R@1 and R@5, and R@10 at top_k 10; and how many questions' result lists differ
// between the two (the goal is none).
//
// --dump writes one tab-separated line per question for reading failures: the question, the
// function, the ranks (0: not in the first ten) of the product, the engine, the engine on the
// widened query and BM25, the product's first result, the engine's first three names, and the
// widened query text, and whether some chunk covers the function ("indexed" or "not-indexed").
//
// The index does not hold every function (the chunker leaves out small top-level ones), and a
// question about one the index lacks can only be answered by BM25: the rows are printed again
// for the questions whose function some chunk covers, so that loss stays apart from ranking.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CloudService.h"
#include "LexicalEngine.h"
#include "LocalServices.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "indexing/SemanticProjectIndexer.h"
#include "search/CodeRanking.h"
#include "search/CodeSearch.h"
#include "vectorstore/CloudVectorStore.h"
#include "vectorstore/VectorStore.h"

namespace {

namespace fs = std::filesystem;

struct Function {
    std::string file;  // relative to the project
    std::string name;
    int line = 0;  // 1-based, in the indexed (comment-free) file
    int endLine = 0;
    std::string body;
    std::string question;  // empty when the function has no usable doc comment
};

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The function's name from a "func" line: func Name(..., func (r *T) Name(..., func Name[T any](...
std::string funcName(const std::string& line) {
    std::size_t p = 5;
    if (p < line.size() && line[p] == '(') {
        int depth = 0;
        for (; p < line.size(); ++p) {
            if (line[p] == '(') ++depth;
            if (line[p] == ')' && --depth == 0) break;
        }
        ++p;
    }
    while (p < line.size() && line[p] == ' ') ++p;
    std::size_t e = p;
    while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_')) ++e;
    return line.substr(p, e - p);
}

// First sentence of a doc comment, without a leading "Name" (Go doc comments begin with it, and a
// user asking a question does not know it).
std::string questionOf(const std::vector<std::string>& doc, const std::string& name) {
    std::string text;
    for (const auto& l : doc) {
        std::string t = trim(l.substr(2));
        if (t.empty()) break;  // first paragraph only
        if (!text.empty()) text += ' ';
        text += t;
    }
    if (text.rfind("Deprecated", 0) == 0 || text.find("generated") != std::string::npos) return {};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' && (i + 1 == text.size() || text[i + 1] == ' ')) {
            text = text.substr(0, i);
            break;
        }
    }
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (!words.empty() && (words[0] == name || words[0] == "A" || words[0] == "An" || words[0] == "The") &&
        words.size() > 1 && words[1] == name)
        words.erase(words.begin(), words.begin() + 2);
    else if (!words.empty() && words[0] == name)
        words.erase(words.begin());
    if (words.size() < 3) return {};
    std::string q;
    for (const auto& w : words) q += (q.empty() ? "" : " ") + w;
    return q;
}

// Copies one Go file into the project without its line comments and collects its top-level
// functions with the line numbers they have there.
void takeFile(const fs::path& src, const fs::path& root, const fs::path& project, const std::string& prefix,
              std::vector<Function>& out) {
    std::ifstream in(src);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (!lines.empty() && lines[0].find("Code generated") != std::string::npos) return;
    const std::string rel = prefix + fs::relative(src, root).string();
    std::vector<std::string> kept;
    std::vector<std::string> doc;
    Function* open = nullptr;
    std::vector<Function> found;
    for (const auto& l : lines) {
        const std::string t = trim(l);
        if (t.rfind("//", 0) == 0) {
            if (l.rfind("//", 0) == 0) doc.push_back(l);
            continue;
        }
        kept.push_back(l);
        const int lineNo = int(kept.size());
        if (l.rfind("func ", 0) == 0) {
            Function f;
            f.file = rel;
            f.name = funcName(l);
            f.line = lineNo;
            f.endLine = lineNo;
            if (!f.name.empty() && f.name != "_") f.question = questionOf(doc, f.name);
            found.push_back(std::move(f));
            open = (l.back() == '}' || l.back() == ')') ? nullptr : &found.back();  // one-liner or no body
        } else if (open && l == "}") {
            open->endLine = lineNo;
            open = nullptr;
        }
        if (open) open->endLine = lineNo;
        doc.clear();
    }
    std::string text;
    for (const auto& l : kept) text += l + "\n";
    for (auto& f : found) {
        if (f.name.empty()) continue;
        for (int i = f.line; i <= f.endLine; ++i) f.body += kept[std::size_t(i - 1)] + "\n";
        out.push_back(std::move(f));
    }
    const fs::path dest = project / rel;  // rel carries the root's prefix
    fs::create_directories(dest.parent_path());
    std::ofstream(dest) << text;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    vqembed::forEachFeature(
        text, [&](std::string_view w) { out.emplace_back(w); }, [](std::string_view) {});
    return out;
}

// BM25 (k1 1.2, b 0.75) over the functions' code, identifiers split as the engine splits them.
class Bm25 {
public:
    explicit Bm25(const std::vector<Function>& fns) {
        for (const auto& f : fns) {
            std::unordered_map<std::string, int> tf;
            for (auto& w : words(f.body)) ++tf[w];
            int len = 0;
            for (auto& [w, c] : tf) {
                ++df_[w];
                len += c;
            }
            lengths_.push_back(len);
            tfs_.push_back(std::move(tf));
        }
        double total = 0;
        for (int l : lengths_) total += l;
        avg_ = lengths_.empty() ? 1 : total / double(lengths_.size());
    }
    // Indexes of the best functions, best first.
    std::vector<std::size_t> rank(const std::string& query, std::size_t limit) const {
        std::vector<std::string> q = words(query);
        std::sort(q.begin(), q.end());
        q.erase(std::unique(q.begin(), q.end()), q.end());
        const double n = double(tfs_.size());
        std::vector<std::pair<double, std::size_t>> scored;
        for (std::size_t d = 0; d < tfs_.size(); ++d) {
            double s = 0;
            for (const auto& w : q) {
                auto it = tfs_[d].find(w);
                if (it == tfs_[d].end()) continue;
                const double df = df_.at(w);
                const double idf = std::log(1 + (n - df + 0.5) / (df + 0.5));
                const double tf = it->second;
                s += idf * tf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * lengths_[d] / avg_));
            }
            if (s > 0) scored.emplace_back(-s, d);
        }
        std::sort(scored.begin(), scored.end());
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(scored[i].second);
        return out;
    }

private:
    std::vector<std::unordered_map<std::string, int>> tfs_;
    std::vector<int> lengths_;
    std::unordered_map<std::string, int> df_;
    double avg_ = 1;
};

struct Score {
    double rr = 0;
    int top1 = 0, top10 = 0, n = 0;
    void add(int rank) {  // 1-based, 0 when not in the first ten
        ++n;
        if (rank >= 1 && rank <= 10) {
            rr += 1.0 / rank;
            ++top10;
            top1 += rank == 1;
        }
    }
    double mrr() const { return n ? rr / n : 0; }
    double r1() const { return n ? double(top1) / n : 0; }
    double r10() const { return n ? double(top10) / n : 0; }
};

// The search tool's answers at its default arguments, for one kind of storage.
struct DefaultsScore {
    int answered = 0, top1 = 0, top5 = 0, top10 = 0, n = 0;
};

bool sameFile(const std::string& resultFile, const std::string& rel) {
    return resultFile == rel || (resultFile.size() > rel.size() &&
                                 resultFile.compare(resultFile.size() - rel.size(), rel.size(), rel) == 0 &&
                                 resultFile[resultFile.size() - rel.size() - 1] == '/');
}

// A chunk answers when it starts inside the function or holds its first line (small functions
// share chunks).
bool hits(const std::string& file, std::int64_t line, std::int64_t endLine, const Function& f) {
    return sameFile(file, f.file) && ((line >= f.line && line <= f.endLine) || (line <= f.line && f.line <= endLine));
}

// 1-based rank of the first result inside the function, 0 when none is.
int firstHit(const std::vector<vq::MCPSearchResult>& results, const Function& target) {
    for (std::size_t i = 0; i < results.size(); ++i)
        if (hits(results[i].file, results[i].line,
                 results[i].line + std::count(results[i].code.begin(), results[i].code.end(), '\n'), target))
            return int(i) + 1;
    return 0;
}

bool sameResults(const std::vector<vq::MCPSearchResult>& a, const std::vector<vq::MCPSearchResult>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].file != b[i].file || a[i].line != b[i].line || a[i].score != b[i].score || a[i].type != b[i].type)
            return false;
    return true;
}

// The search tool at its defaults (top_k 5, threshold 0.5), and at top_k 10 for R@10; answers the
// default call's results.
std::vector<vq::MCPSearchResult> askAtDefaults(const vq::CodeSearch& search, const Function& target,
                                               DefaultsScore& score) {
    auto five = search.search(target.question, 5, std::nullopt, std::nullopt, 0.5f);
    const int rank = firstHit(five, target);
    const int rank10 = firstHit(search.search(target.question, 10, std::nullopt, std::nullopt, 0.5f), target);
    ++score.n;
    score.answered += !five.empty();
    score.top1 += rank == 1;
    score.top5 += rank >= 1;
    score.top10 += rank10 >= 1;
    return five;
}

void printDefaults(const DefaultsScore& local, const DefaultsScore& cloud, int differ) {
    auto share = [](int k, int n) { return n ? double(k) / n : 0.0; };
    std::printf("[Quality] search tool at its defaults (top_k 5, threshold 0.5), %d questions:\n", local.n);
    std::printf("[Quality]   %-8s answered %.3f  R@1 %.3f  R@5 %.3f  R@10 (top_k 10) %.3f\n", "local",
                share(local.answered, local.n), share(local.top1, local.n), share(local.top5, local.n),
                share(local.top10, local.n));
    std::printf("[Quality]   %-8s answered %.3f  R@1 %.3f  R@5 %.3f  R@10 (top_k 10) %.3f\n", "cloud",
                share(cloud.answered, cloud.n), share(cloud.top1, cloud.n), share(cloud.top5, cloud.n),
                share(cloud.top10, cloud.n));
    std::printf("[Quality]   questions whose results differ between local and cloud: %d (goal: 0)\n", differ);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> roots;
    std::size_t maxQuestions = 600;
    float threshold = 0.5f;
    std::string dumpPath;
    bool cloud = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--cloud") {
            cloud = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--root")
            roots.emplace_back(argv[i + 1]);
        else if (a == "--questions")
            maxQuestions = std::stoul(argv[i + 1]);
        else if (a == "--threshold")
            threshold = std::stof(argv[i + 1]);
        else if (a == "--dump")
            dumpPath = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: quality_bench [--root DIR ...] [--questions N] [--threshold T] [--dump FILE] "
                         "[--cloud]\n");
            return 2;
        }
    }
    if (roots.empty()) roots.emplace_back("/usr/share/gocode/src/github.com");
    for (const auto& r : roots) {
        if (!fs::is_directory(r)) {
            std::fprintf(stderr,
                         "%s is missing: install the Debian packages golang-github-spf13-cobra-dev "
                         "golang-github-sirupsen-logrus-dev golang-github-pelletier-go-toml-dev (scripts/setup.sh)\n",
                         r.c_str());
            return 1;
        }
    }

    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    char tmpl[] = "/tmp/vqqualitybench-XXXXXX";
    const fs::path work = mkdtemp(tmpl);
    const fs::path project = work / "project";
    std::vector<Function> functions;
    for (std::size_t r = 0; r < roots.size(); ++r) {
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(roots[r], fs::directory_options::follow_directory_symlink);
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string p = it->path().string();
            if (it->is_directory() && (it->path().filename() == "testdata" || it->path().filename() == "vendor" ||
                                       it->path().filename().string().front() == '.')) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && it->path().extension() == ".go" && !p.ends_with("_test.go"))
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        const std::string prefix = roots.size() == 1 ? "" : std::to_string(r) + "/";
        for (const auto& f : files) takeFile(f, roots[r], project, prefix, functions);
    }
    // Questions: documented functions whose question is unique (two functions with one doc
    // sentence cannot both be the answer), a fixed sample when there are more than asked for.
    std::map<std::string, int> questionCount;
    for (const auto& f : functions)
        if (!f.question.empty()) ++questionCount[f.question];
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < functions.size(); ++i)
        if (!functions[i].question.empty() && questionCount[functions[i].question] == 1) asked.push_back(i);
    std::mt19937 rng(18);
    std::shuffle(asked.begin(), asked.end(), rng);
    if (asked.size() > maxQuestions) asked.resize(maxQuestions);
    std::sort(asked.begin(), asked.end());
    std::printf("[Quality] %zu functions in %s%s, %zu questions\n", functions.size(), roots[0].c_str(),
                roots.size() > 1 ? " and more" : "", asked.size());

    vqbench::LocalServices services(bin, work, "bench_quality");
    const auto& embedding = services.embedding();
    const auto& store = services.store();
    if (!embedding->isAvailable()) {
        std::fprintf(stderr, "the embedding server did not start\n");
        return 1;
    }

    vq::SemanticProjectIndexer::Options o;
    o.projectId = "bench_quality_" + std::to_string(getpid());
    o.projectPath = project.string();
    auto indexer = vq::SemanticProjectIndexer::create(embedding, store, o);
    const int symbols = indexer->indexProject(project).symbols;
    indexer->stopWatching();
    std::printf("[Quality] indexed %d symbols, %d chunks\n", symbols, store->pointCount());

    // Which functions some chunk covers: every point of the collection, nearest to any vector.
    std::vector<bool> covered(functions.size(), false);
    {
        const int points = store->pointCount();
        for (const auto& r : store->searchWithFilter(embedding->embedQuery("func"), {}, std::max(points, 1), -2.0f)) {
            if (!r.payload) continue;
            const std::string* file = vq::payloadText(*r.payload, "file");
            const auto line = vq::payloadInt(*r.payload, "line");
            const auto endLine = vq::payloadInt(*r.payload, "end_line");
            if (!file || !line) continue;
            for (std::size_t i = 0; i < functions.size(); ++i)
                if (!covered[i] && hits(*file, *line, endLine.value_or(*line), functions[i])) covered[i] = true;
        }
    }
    vq::SynonymManager synonyms;
    vq::SearchFeedbackTracker feedback;
    vq::CodeSearch search(embedding, store, project.string(), synonyms, feedback);

    // The same project through the cloud server, in front of the same database. Each side has a
    // feedback tracker of its own, so neither side's searches lift the other's files.
    std::unique_ptr<vqbench::CloudService> cloudService;
    std::shared_ptr<vq::CloudVectorStore> cloudStore;
    vq::SearchFeedbackTracker localFeedback, cloudFeedback;
    std::optional<vq::CodeSearch> localDefaults, cloudDefaults;
    DefaultsScore localScore, cloudScore;
    int differ = 0;
    if (cloud) {
        cloudService = std::make_unique<vqbench::CloudService>(bin, work, services.databasePort());
        cloudStore = std::make_shared<vq::CloudVectorStore>(cloudService->api(), "quality", project.string());
        vq::SemanticProjectIndexer::Options co = o;
        co.projectId = o.projectId + "_cloud";
        auto cloudIndexer = vq::SemanticProjectIndexer::create(embedding, cloudStore, co);
        cloudIndexer->indexProject(project);
        cloudIndexer->stopWatching();
        std::printf("[Quality] cloud: indexed %d chunks through velquarion-cloud\n", cloudStore->pointCount());
        localDefaults.emplace(embedding, store, project.string(), synonyms, localFeedback);
        cloudDefaults.emplace(embedding, cloudStore, project.string(), synonyms, cloudFeedback);
    }
    Bm25 bm25(functions);
    Score product, engine, widened, baseline;
    Score productCovered, engineCovered, widenedCovered, baselineCovered;
    double resultsKept = 0;
    int eitherFirst = 0;  // questions the engine or BM25 answers first
    std::ofstream dump;
    if (!dumpPath.empty()) dump.open(dumpPath);
    for (std::size_t qi : asked) {
        const Function& target = functions[qi];
        const std::string& q = target.question;

        const auto results = search.search(q, 10, std::nullopt, std::nullopt, threshold);
        resultsKept += double(results.size());
        int rank = 0;
        for (std::size_t i = 0; i < results.size() && !rank; ++i)
            if (hits(results[i].file, results[i].line,
                     results[i].line + std::count(results[i].code.begin(), results[i].code.end(), '\n'), target))
                rank = int(i) + 1;
        product.add(rank);
        const int productRank = rank;
        const std::string productFirst =
            results.empty() ? std::string("-")
                            : results[0].file + ":" + std::to_string(results[0].line) + " " + results[0].type;

        auto nearestRank = [&](const std::vector<vq::VectorSearchResult>& nearest) {
            for (std::size_t i = 0; i < nearest.size(); ++i) {
                if (!nearest[i].payload) continue;
                const std::string* file = vq::payloadText(*nearest[i].payload, "file");
                const auto line = vq::payloadInt(*nearest[i].payload, "line");
                const auto endLine = vq::payloadInt(*nearest[i].payload, "end_line");
                if (file && line && hits(*file, *line, endLine.value_or(*line), target)) return int(i) + 1;
            }
            return 0;
        };
        const std::string widenedText = vq::buildSearchText(q, synonyms);
        const int widenedRank = nearestRank(store->searchWithFilter(embedding->embedQuery(widenedText), {}, 10, 0.0f));
        widened.add(widenedRank);
        const auto nearest = store->searchWithFilter(embedding->embedQuery(q), {}, 10, 0.0f);
        rank = nearestRank(nearest);
        engine.add(rank);
        const int engineRank = rank;
        std::string engineFirst;
        for (std::size_t i = 0; i < nearest.size() && i < 3; ++i) {
            const std::string* name =
                nearest[i].payload ? vq::payloadText(*nearest[i].payload, "symbol_name") : nullptr;
            engineFirst += (i ? "," : "") + (name ? *name : std::string("?"));
        }

        if (cloud && !sameResults(askAtDefaults(*localDefaults, target, localScore),
                                  askAtDefaults(*cloudDefaults, target, cloudScore)))
            ++differ;

        const auto best = bm25.rank(q, 10);
        rank = 0;
        for (std::size_t i = 0; i < best.size() && !rank; ++i)
            if (best[i] == qi) rank = int(i) + 1;
        baseline.add(rank);
        eitherFirst += engineRank == 1 || rank == 1;
        if (covered[qi]) {
            productCovered.add(productRank);
            engineCovered.add(engineRank);
            widenedCovered.add(widenedRank);
            baselineCovered.add(rank);
        }
        if (dump.is_open())
            dump << q << '\t' << target.file << ':' << target.name << '\t' << productRank << '\t' << engineRank << '\t'
                 << widenedRank << '\t' << rank << '\t' << productFirst << '\t' << engineFirst << '\t' << widenedText
                 << '\t' << (covered[qi] ? "indexed" : "not-indexed") << '\n';
    }

    auto row = [](const char* name, const Score& s) {
        std::printf("[Quality] %-28s MRR@10 %.3f  R@1 %.3f  R@10 %.3f\n", name, s.mrr(), s.r1(), s.r10());
    };
    row("product (search path)", product);
    row("engine alone (vector, no cut)", engine);
    row("engine on the widened query", widened);
    row("BM25 + identifier splitting", baseline);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("[Quality] product/BM25: MRR@10 %.2fx, R@1 %.2fx, R@10 %.2fx (goal: MRR@10 and R@1 >= 1.3x)\n",
                ratio(product.mrr(), baseline.mrr()), ratio(product.r1(), baseline.r1()),
                ratio(product.r10(), baseline.r10()));
    std::printf("[Quality] engine/BM25: MRR@10 %.2fx, R@1 %.2fx; product keeps %.1f results per question\n",
                ratio(engine.mrr(), baseline.mrr()), ratio(engine.r1(), baseline.r1()),
                asked.empty() ? 0.0 : resultsKept / double(asked.size()));
    std::printf("[Quality] %d of %zu questions ask for a function some chunk covers; on those:\n", productCovered.n,
                asked.size());
    row("  product (search path)", productCovered);
    row("  engine alone", engineCovered);
    row("  engine, widened query", widenedCovered);
    row("  BM25 + identifier splitting", baselineCovered);
    std::printf("[Quality]   product/BM25: MRR@10 %.2fx, R@1 %.2fx\n",
                ratio(productCovered.mrr(), baselineCovered.mrr()), ratio(productCovered.r1(), baselineCovered.r1()));
    // What a perfect choice between the two per question would reach: a bound for mixing them.
    std::printf("[Quality] engine or BM25 first: R@1 %.3f\n", asked.empty() ? 0.0 : eitherFirst / double(asked.size()));
    if (cloud) printDefaults(localScore, cloudScore, differ);

    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
