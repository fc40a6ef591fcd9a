/*
 * Turns texts into vectors through one blocking HTTP exchange and answers a vector for every input
 * text, in input order. The query and document entry points only put a prefix before the text;
 * both end in embed, which cleans the texts, leaves out the empty ones, sends the rest and puts
 * each returned vector back at its text's position. A stop surfaces as EmbeddingCancelled and
 * other transport or reply failures as OllamaEmbeddingError, while the availability check turns
 * every failure into false.
 */
#include "embedding/OllamaEmbeddingService.h"

#include "base/Log.h"
#include "core/system/StopPause.h"
#include "core/system/ThreadChecks.h"
#include "core/text/UnicodeText.h"
#include "embedding/ModelFiles.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace vq {
namespace {

constexpr std::string_view kOllamaLog = "Ollama";

// Decodes one UTF-8 scalar at s[i]; answers its value and length (an invalid byte counts as one
// scalar of its own that is not white space).
std::pair<unsigned, std::size_t> scalarAt(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xE3 >> 4 is 14, so three bytes. For E3 80
    // 80 the payload bits then build 3, 0xC0 and finally 0x3000, the ideographic space. The caller
    // must pass i below s.size().
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text, or broken by a byte that does not continue it, is
    // answered as U+FFFD with length 1, so a caller's loop still advances.
    if (i + len > s.size()) return {0xFFFD, 1};
    unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 2) return {0xFFFD, 1};
        cp = (cp << 6) | (d & 0x3F);
    }
    return {cp, len};
}

bool isWhiteSpaceOrNewline(unsigned cp) {
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Length in bytes of the last scalar that ends at `end`.
std::size_t lastScalarStart(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes and answers an index, not a count. `end`
    // must be above 0, or the subtraction wraps around.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) >> 6) == 2) --i;
    return i;
}

// Gives a stop during a retry pause the same exception as a stop during the request itself.
void pause(std::chrono::milliseconds d, std::stop_token stop) {
    if (!pauseUnlessStopped(d, stop)) throw EmbeddingCancelled();
}

}  // namespace

OllamaEmbeddingService::OllamaEmbeddingService(std::string baseURL, std::string model)
    : OllamaEmbeddingService(std::move(baseURL), std::move(model), Options{}) {}

OllamaEmbeddingService::OllamaEmbeddingService(std::string baseURL, std::string model, Options options)
    : baseURL_(std::move(baseURL)), model_(std::move(model)), options_(options) {}

std::string OllamaEmbeddingService::sanitize(std::string_view text) {
    // Control characters are ASCII, so they can be dropped byte by byte without touching UTF-8.
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, the bytes of multi-byte characters are negative and would pass the
        // "< 32" test below; the cast keeps them.
        const unsigned char c = static_cast<unsigned char>(ch);
        // Carriage returns go too, so "a\r\nb" becomes "a\nb".
        if ((c < 32 && c != '\t' && c != '\n') || c == 127) continue;
        cleaned += ch;
    }
    std::size_t begin = 0, end = cleaned.size();
    while (begin < end) {
        auto [cp, len] = scalarAt(cleaned, begin);
        if (!isWhiteSpaceOrNewline(cp)) break;
        begin += len;
    }
    while (end > begin) {
        const std::size_t start = lastScalarStart(cleaned, end);
        auto [cp, len] = scalarAt(cleaned, start);
        // The scalar must end exactly at `end`. With a tail of 20 80, the step back lands on the
        // space, which is one byte long and leaves 80 uncovered, so trimming stops and both bytes
        // stay.
        if (start + len != end || !isWhiteSpaceOrNewline(cp)) break;
        end = start;
    }
    std::string out = cleaned.substr(begin, end - begin);
    // The limit counts characters, not bytes; for ASCII the two are equal, which spares long plain
    // texts the splitting into characters.
    const std::size_t count = isAscii(out) ? out.size() : characterCount(out);
    if (count > kMaxTextCharacters) {
        std::string prefix;
        if (isAscii(out)) {
            prefix = out.substr(0, kMaxTextCharacters);
        } else {
            std::vector<std::string> chars = characters(out);
            for (std::size_t i = 0; i < kMaxTextCharacters; ++i) prefix += chars[i];
        }
        const std::size_t lastNewline = prefix.rfind('\n');
        // Reached only for texts over the limit: with the last line feed at index 7900, 7900
        // characters stay. The text was trimmed before, so its first character is no line feed and
        // the cut cannot leave it empty. Without a line feed the full 8000 stay.
        if (lastNewline != std::string::npos) prefix.resize(lastNewline);
        out = std::move(prefix);
    }
    return out;
}

std::vector<EmbeddingVector> OllamaEmbeddingService::embed(const std::vector<std::string>& texts,
                                                           std::stop_token stop) {
    assertNotOnMainLoop();
    if (texts.empty()) return {};
    // Maps each sent text to its place in `texts`. For {"a", " ", "b"} it holds {0, 2}: reply
    // vectors 0 and 1 go to results 0 and 2, and result 1 keeps its zeros.
    std::vector<std::size_t> positions;
    nlohmann::json input = nlohmann::json::array();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string cleaned = sanitize(texts[i]);
        if (cleaned.empty()) continue;
        positions.push_back(i);
        input.push_back(std::move(cleaned));
    }
    std::vector<EmbeddingVector> result(texts.size(), EmbeddingVector(kZeroVectorDimensions, 0.0f));
    if (positions.empty()) {
        logText("Warning: All texts were empty after sanitization");
        return result;
    }
    HttpRequest req;
    req.method = "POST";
    req.url = joinUrl(baseURL_, "api/embed");
    req.headers = {{"Content-Type", "application/json"}};
    req.timeout = options_.requestTimeout;
    // The body is built once and reused by every attempt. The replace handler puts U+FFFD in place
    // of invalid UTF-8, where the default handler would throw.
    req.body = nlohmann::json{{"model", model_}, {"input", std::move(input)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);

    // Left only by return or throw. With the default base the pauses are 1 s and 2 s; the third
    // failure is thrown without a pause.
    for (int attempt = 0;; ++attempt) {
        const auto wait = options_.retryBase * (1 << attempt);
        const std::string waitText = std::to_string(1 << attempt) + "s";
        HttpResponse reply;
        try {
            reply = http_.send(req, stop);
        } catch (const HttpError& e) {
            // Tested before the retry branch, so a cancelled request is never sent again.
            if (e.kind() == HttpError::Kind::Cancelled) throw EmbeddingCancelled();
            if (attempt < kMaxAttempts - 1) {
                logWarning(kOllamaLog, "Network error, retrying after " + waitText + " (attempt " +
                                           std::to_string(attempt + 1) + "/" + std::to_string(kMaxAttempts) +
                                           "): " + e.what());
                pause(wait, stop);
                continue;
            }
            throw OllamaEmbeddingError::networkError(e.what());
        }
        if (reply.status == 200) {
            // Parsing with exceptions off yields a discarded value for malformed JSON, which the
            // first check below catches. A reply of status 200 that cannot be decoded is not
            // retried.
            nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
            std::vector<EmbeddingVector> vectors;
            std::string decodeError;
            if (body.is_discarded()) {
                decodeError = "the reply is not JSON";
            } else if (!body.is_object() || !body.contains("model") || !body["model"].is_string()) {
                decodeError = "key \"model\" missing or not a string";
            } else if (!body.contains("embeddings") || !body["embeddings"].is_array()) {
                decodeError = "key \"embeddings\" missing or not an array";
            } else {
                for (auto& e : body["embeddings"]) {
                    if (!e.is_array()) {
                        decodeError = "an embedding is not an array";
                        break;
                    }
                    EmbeddingVector v;
                    v.reserve(e.size());
                    for (auto& x : e) {
                        if (!x.is_number()) {
                            decodeError = "an embedding value is not a number";
                            break;
                        }
                        v.push_back(x.get<float>());
                    }
                    // The break above leaves only the loop over values; this one stops the loop
                    // over embeddings, so a half-read vector is not stored.
                    if (!decodeError.empty()) break;
                    vectors.push_back(std::move(v));
                }
            }
            if (!decodeError.empty()) {
                logError(kOllamaLog, "JSON decoding error: " + decodeError);
                throw OllamaEmbeddingError::invalidResponse();
            }
            // Bounded by both sizes: surplus vectors are ignored, and texts without one keep the
            // zero vector.
            for (std::size_t i = 0; i < vectors.size() && i < positions.size(); ++i)
                result[positions[i]] = std::move(vectors[i]);
            return result;
        }
        {
            // The reply body is logged when it is text.
            bool utf8 = true;
            for (std::size_t i = 0; i < reply.body.size() && utf8;) {
                auto [cp, len] = scalarAt(reply.body, i);
                // A genuine U+FFFD in the reply takes three bytes, so length 1 tells the decoder's
                // substitute from it.
                utf8 = !(cp == 0xFFFD && len == 1 && static_cast<unsigned char>(reply.body[i]) >= 0x80);
                i += len;
            }
            if (utf8)
                logWarning(kOllamaLog, "Ollama error response (" + std::to_string(reply.status) + "): " + reply.body);
        }
        // Only server errors are worth another attempt; a status such as 404 throws at once, as
        // does a 5xx on the last attempt.
        if (reply.status >= 500 && attempt < kMaxAttempts - 1) {
            logWarning(kOllamaLog, "Retrying after " + waitText + " (attempt " + std::to_string(attempt + 1) + "/" +
                                       std::to_string(kMaxAttempts) + ")...");
            pause(wait, stop);
            continue;
        }
        throw OllamaEmbeddingError::requestFailed(reply.status);
    }
}

EmbeddingVector OllamaEmbeddingService::embedSingle(const std::string& text, std::stop_token stop) {
    auto vectors = embed({text}, stop);
    if (vectors.empty()) throw OllamaEmbeddingError::invalidResponse();
    return std::move(vectors.front());
}

EmbeddingVector OllamaEmbeddingService::embedQuery(const std::string& text, std::stop_token stop) {
    assertNotOnMainLoop();
    // The prefix keeps even a blank query from being empty: "search_query:" is sent, and embed's
    // shortcut for empty texts is not taken.
    return embedSingle(kQueryPrefix + text, stop);
}

std::vector<EmbeddingVector> OllamaEmbeddingService::embedDocuments(const std::vector<std::string>& texts,
                                                                    std::stop_token stop) {
    assertNotOnMainLoop();
    if (texts.empty()) return {};
    std::vector<std::string> prefixed;
    prefixed.reserve(texts.size());
    // The prefix counts towards the character limit: its 17 characters leave 7983 for the
    // document.
    for (auto& t : texts) prefixed.push_back(kDocumentPrefix + t);
    return embed(prefixed, stop);
}

bool OllamaEmbeddingService::isAvailable() {
    assertNotOnMainLoop();
    try {
        // A client of its own with short time-outs, apart from the embedding requests.
        HttpClient probe;
        HttpRequest req;
        req.url = joinUrl(baseURL_, "api/tags");
        req.timeout = options_.availabilityTimeout;
        req.connectTimeout = options_.availabilityTimeout;
        // No stop token is passed, so the time-outs above are what ends the wait for a silent
        // server.
        return probe.send(req).status == 200;
    } catch (...) {
        return false;
    }
}

}  // namespace vq
