/*
 * Times one embedding run over a fixed set of code snippets and maps the resulting texts per
 * second to a performance level. The snippets are built once and repeated into a workload, which a
 * client created for the run sends through the given server manager. The elapsed time gives the
 * rate, and fixed thresholds turn the rate into a level. A failure is logged and reported as an
 * empty result, which the outermost function replaces with medium.
 */
#include "embedding/EmbeddingBenchmark.h"

#include "base/Log.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace vq {
namespace {

// Cuts or pads to exactly `length` bytes, so a small edit to a snippet's wording cannot change how
// much text the benchmark sends.
std::string exactly(std::string text, std::size_t length) {
    // Pads with a trailing comment so every snippet has its stated length.
    if (text.size() > length) text.resize(length);
    // The comment marker may overshoot, which the final resize corrects. A text of 375 bytes
    // padded to 379 gets " //" and one space; one of 378 grows to 381 and is cut back, leaving
    // only the marker's leading space.
    if (text.size() < length) {
        text += " //";
        while (text.size() < length) text += ' ';
        text.resize(length);
    }
    return text;
}

// Rounds for the log lines only; the level is chosen from the unrounded rate. snprintf bounds the
// write to the buffer, so a huge value is cut short rather than overrunning it.
std::string oneDecimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

const std::vector<std::string>& benchmarkSampleTexts() {
    // Built on the first call, with initialisation that is thread-safe by the language, and kept
    // until the program ends, so the returned reference stays valid for callers. The lengths given
    // here are part of the workload: changing a snippet or its length changes the measured rates,
    // and the thresholds in levelForRate() would then no longer mean the same.
    static const std::vector<std::string> texts = {
        exactly(
            "func computeProjectMetrics(files: [SourceFile]) -> ProjectMetrics { let fileCount = files.count; "
            "var totalLines = 0; var complexitySum = 0.0; for file in files { let lines = "
            "file.content.components(separatedBy: .newlines); totalLines += lines.count; complexitySum += "
            "Double(lines.filter { $0.contains(\"if\") || $0.contains(\"for\") || $0.contains(\"while\") }.count) }; "
            "let averageComplexity = fileCount > 0 ? complexitySum / Double(fileCount) : 0; return "
            "ProjectMetrics(fileCount: fileCount, totalLines: totalLines, averageComplexity: averageComplexity) }",
            379),
        exactly("final class NetworkManager { static let shared = NetworkManager(); private let session: URLSession; "
                "private let baseURL = URL(string: \"https://api.example.com/v1\")!; private let decoder: JSONDecoder; "
                "private init() { let configuration = URLSessionConfiguration.default; "
                "configuration.timeoutIntervalForRequest = 30; session = URLSession(configuration: configuration); "
                "decoder = JSONDecoder(); decoder.dateDecodingStrategy = .iso8601 } func fetch<T: Decodable>(_ path: "
                "String, as type: T.Type) async throws -> T { let url = baseURL.appendingPathComponent(path); let "
                "(data, response) = try await session.data(from: url); guard let http = response as? HTTPURLResponse, "
                "(200..<300).contains(http.statusCode) else { throw URLError(.badServerResponse) }; return try "
                "decoder.decode(T.self, from: data) } }",
                690),
        exactly("struct ItemListView: View { @State private var items: [Item] = []; @State private var searchText = "
                "\"\"; @State private var isLoading = false; var filteredItems: [Item] { searchText.isEmpty ? items : "
                "items.filter { $0.name.localizedCaseInsensitiveContains(searchText) } }; var body: some View { "
                "NavigationStack { List(filteredItems) { item in NavigationLink(destination: ItemDetailView(item: "
                "item)) { Text(item.name) } }.searchable(text: $searchText).overlay { if isLoading { ProgressView() } "
                "}.task { isLoading = true; items = await ItemStore.shared.loadItems(); isLoading = false } } } }",
                522),
        exactly(
            "actor DataStore { private var cache: [String: Data] = [:]; private let folder: URL; init() { folder = "
            "FileManager.default.urls(for: .cachesDirectory, in: .userDomainMask)[0].appendingPathComponent("
            "\"DataStore\"); try? FileManager.default.createDirectory(at: folder, withIntermediateDirectories: true) "
            "}; func save<T: Encodable>(_ value: T, forKey key: String) throws { let data = try "
            "JSONEncoder().encode(value); cache[key] = data; try data.write(to: folder.appendingPathComponent(key + "
            "\".json\"), options: .atomic) }; func load<T: Decodable>(_ type: T.Type, forKey key: String) throws -> "
            "T? { if let data = cache[key] { return try JSONDecoder().decode(type, from: data) }; return nil } }",
            574),
        exactly(
            "protocol Repository { associatedtype Entity: Identifiable; func fetchAll() async throws -> [Entity]; "
            "func fetch(id: Entity.ID) async throws -> Entity?; func save(_ entity: Entity) async throws; func "
            "delete(id: Entity.ID) async throws }; final class InMemoryRepository<T: Identifiable>: Repository { "
            "private var storage: [T.ID: T] = [:]; private let lock = NSLock(); func fetchAll() async throws -> [T] "
            "{ lock.lock(); defer { lock.unlock() }; return Array(storage.values) }; func fetch(id: T.ID) async "
            "throws -> T? { lock.lock(); defer { lock.unlock() }; return storage[id] }; func save(_ entity: T) async "
            "throws { lock.lock(); storage[entity.id] = entity; lock.unlock() }; func delete(id: T.ID) { } }",
            606),
    };
    return texts;
}

std::vector<std::string> benchmarkWorkload() {
    const auto& samples = benchmarkSampleTexts();
    std::vector<std::string> texts;
    // Cycling through the five snippets uses each four times and mixes short and long texts
    // throughout the list, instead of grouping equal lengths together.
    for (std::size_t i = 0; i < 20; ++i) texts.push_back(samples[i % samples.size()]);
    return texts;
}

// Each bound belongs to the level above it: 29.9 is low, 30 is medium, 70 is high and 120 is max.
// For example, 20 texts in 0.5 seconds give a rate of 40, hence medium.
PerformanceLevel levelForRate(double r) {
    // Every comparison with not-a-number is false, so such a rate would reach the last return
    // anyway; the check makes that outcome explicit and independent of the order of the tests
    // below.
    if (std::isnan(r)) return PerformanceLevel::max;
    if (r < 30) return PerformanceLevel::low;
    if (r < 70) return PerformanceLevel::medium;
    if (r < 120) return PerformanceLevel::high;
    return PerformanceLevel::max;
}

std::optional<PerformanceLevel> measureEmbeddingThroughput(LlamaServerManager& manager,
                                                           LocalLlamaEmbedding::Options clientOptions) {
    const std::vector<std::string> texts = benchmarkWorkload();
    try {
        // Created before the clock starts, so the client's construction is not counted in the
        // rate.
        LocalLlamaEmbedding client(manager, 12, 2, std::move(clientOptions));
        const auto start = std::chrono::system_clock::now();
        // The vectors are discarded, since only the time until the call returns matters. An
        // exception from here skips the rate and goes to the handler below.
        client.embed(texts);
        const double elapsed = std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
        const double rate = static_cast<double>(texts.size()) / elapsed;
        logInfo("Benchmark", oneDecimal(rate) + " texts/sec (" + oneDecimal(elapsed) + "s for " +
                                 std::to_string(texts.size()) + " texts)");
        const PerformanceLevel level = levelForRate(rate);
        logInfo("Benchmark", "Recommended: " + std::string(displayName(level)));
        return level;
    } catch (const std::exception& e) {
        logWarning("Benchmark", std::string("Failed: ") + e.what() + ", defaulting to Medium");
        // The level named in the log is not returned here: the empty result lets a caller tell a
        // failed run from a measured medium, and runEmbeddingBenchmark() fills in the default.
        return std::nullopt;
    }
}

PerformanceLevel runEmbeddingBenchmark(LlamaServerManager& manager, LocalLlamaEmbedding::Options clientOptions) {
    return measureEmbeddingThroughput(manager, std::move(clientOptions)).value_or(PerformanceLevel::medium);
}

}  // namespace vq
