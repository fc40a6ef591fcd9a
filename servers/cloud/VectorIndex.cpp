#include "VectorIndex.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "Accounts.h"

namespace vqcloud {

namespace {

std::string packVector(const std::vector<float>& v) {
    std::string out(v.size() * sizeof(float), '\0');
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

std::vector<float> unpackVector(const std::string& bytes) {
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    if (na == 0 || nb == 0) return 0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::string w;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
            out.insert(w);
            w.clear();
        }
    }
    if (!w.empty()) out.insert(w);
    return out;
}

}  // namespace

std::vector<float> finiteVector(const nlohmann::json& values) {
    std::vector<float> v;
    v.reserve(values.size());
    for (const auto& x : values) {
        if (!x.is_number()) throw ApiFailure{400, "Vectors hold numbers only", {}};
        // Judged as the double it was written as: a float conversion of 1e39 is not defined.
        const double d = x.get<double>();
        if (!std::isfinite(d) || std::abs(d) > double(std::numeric_limits<float>::max()))
            throw ApiFailure{400, "A vector holds a value that is not finite as a 32-bit float", {}};
        v.push_back(static_cast<float>(d));
    }
    return v;
}

void VectorIndex::requireOwned(const std::string& userId, const std::string& indexId) {
    Statement s(db_, "SELECT 1 FROM indexes WHERE id = ? AND user_id = ?");
    s.bind(1, indexId).bind(2, userId);
    if (!s.step()) throw ApiFailure{404, "Index not found", {}};
}

nlohmann::json VectorIndex::info(const std::string& indexId) {
    Statement s(db_,
                "SELECT id, name, project_path, file_count, total_size, last_indexed_at, created_at, "
                "(SELECT COUNT(*) FROM vectors v WHERE v.index_id = indexes.id) FROM indexes WHERE id = ?");
    s.bind(1, indexId);
    if (!s.step()) throw ApiFailure{404, "Index not found", {}};
    nlohmann::json j{{"id", s.text(0)},
                     {"name", s.text(1)},
                     {"projectPath", s.text(2)},
                     {"collectionName", "idx_" + s.text(0)},
                     {"vectorCount", s.integer(7)},
                     {"fileCount", s.integer(3)},
                     {"totalSize", s.integer(4)},
                     {"createdAt", s.text(6)}};
    if (auto last = s.optText(5)) j["lastIndexedAt"] = *last;
    return j;
}

nlohmann::json VectorIndex::list(const std::string& userId) {
    std::lock_guard lock(db_.mutex());
    std::vector<std::string> ids;
    {
        Statement s(db_, "SELECT id FROM indexes WHERE user_id = ? ORDER BY created_at, id");
        s.bind(1, userId);
        while (s.step()) ids.push_back(s.text(0));
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto& id : ids) out.push_back(info(id));
    return out;
}

std::optional<nlohmann::json> VectorIndex::byPath(const std::string& userId, const std::string& projectPath) {
    std::lock_guard lock(db_.mutex());
    Statement s(db_, "SELECT id FROM indexes WHERE user_id = ? AND project_path = ?");
    s.bind(1, userId).bind(2, projectPath);
    if (!s.step()) return std::nullopt;
    return info(s.text(0));
}

nlohmann::json VectorIndex::get(const std::string& userId, const std::string& indexId) {
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    return info(indexId);
}

nlohmann::json VectorIndex::create(const std::string& userId, const std::string& name, const std::string& projectPath) {
    if (projectPath.empty())
        throw ApiFailure{422, "Validation failed", {{"projectPath", "projectPath must not be empty"}}};
    std::lock_guard lock(db_.mutex());
    {
        Statement s(db_, "SELECT 1 FROM indexes WHERE user_id = ? AND project_path = ?");
        s.bind(1, userId).bind(2, projectPath);
        if (s.step()) throw ApiFailure{409, "An index for this project path already exists", {}};
    }
    const std::string id = randomHex(16);
    Statement s(db_, "INSERT INTO indexes(id, user_id, name, project_path, created_at) VALUES(?,?,?,?,?)");
    s.bind(1, id).bind(2, userId).bind(3, name).bind(4, projectPath).bind(5, isoNow());
    s.run();
    return info(id);
}

void VectorIndex::remove(const std::string& userId, const std::string& indexId) {
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    Transaction tx(db_);
    Statement v(db_, "DELETE FROM vectors WHERE index_id = ?");
    v.bind(1, indexId);
    v.run();
    Statement i(db_, "DELETE FROM indexes WHERE id = ?");
    i.bind(1, indexId);
    i.run();
    tx.commit();
}

void VectorIndex::clear(const std::string& userId, const std::string& indexId) {
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    Statement v(db_, "DELETE FROM vectors WHERE index_id = ?");
    v.bind(1, indexId);
    v.run();
}

std::int64_t VectorIndex::upsert(const std::string& userId, const std::string& indexId, const nlohmann::json& points) {
    if (!points.is_array()) throw ApiFailure{400, "points must be an array", {}};
    // Check every point before writing any, so a bad batch changes nothing.
    struct Row {
        std::string id, vector, payload, file;
    };
    std::vector<Row> rows;
    rows.reserve(points.size());
    for (const auto& p : points) {
        if (!p.is_object() || !p.contains("id") || !p["id"].is_string() || !p.contains("vector") ||
            !p["vector"].is_array() || !p.contains("payload") || !p["payload"].is_object())
            throw ApiFailure{400, "Each point needs id, vector and payload", {}};
        const auto& payload = p["payload"];
        if (!payload.contains("content") || !payload["content"].is_string() || !payload.contains("filePath") ||
            !payload["filePath"].is_string())
            throw ApiFailure{400, "Each payload needs content and filePath", {}};
        const std::vector<float> v = finiteVector(p["vector"]);
        if (v.empty() || v.size() > 8192) throw ApiFailure{400, "A vector must hold 1 to 8192 numbers", {}};
        rows.push_back(
            {p["id"].get<std::string>(), packVector(v), payload.dump(), payload["filePath"].get<std::string>()});
    }
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    Transaction tx(db_);
    for (const auto& r : rows) {
        Statement s(db_,
                    "INSERT OR REPLACE INTO vectors(index_id, point_id, vector, payload, file_path) VALUES(?,?,?,?,?)");
        s.bind(1, indexId).bind(2, r.id).bind(3, Blob{r.vector}).bind(4, r.payload).bind(5, r.file);
        s.run();
    }
    Statement t(db_, "UPDATE indexes SET last_indexed_at = ? WHERE id = ?");
    t.bind(1, isoNow()).bind(2, indexId);
    t.run();
    tx.commit();
    Statement c(db_, "SELECT COUNT(*) FROM vectors WHERE index_id = ?");
    c.bind(1, indexId);
    c.step();
    return c.integer(0);
}

void VectorIndex::deleteVectors(const std::string& userId, const std::string& indexId, const nlohmann::json& ids) {
    if (!ids.is_array()) throw ApiFailure{400, "ids must be an array", {}};
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    Transaction tx(db_);
    for (const auto& id : ids) {
        if (!id.is_string()) throw ApiFailure{400, "ids must be strings", {}};
        Statement s(db_, "DELETE FROM vectors WHERE index_id = ? AND point_id = ?");
        s.bind(1, indexId).bind(2, id.get<std::string>());
        s.run();
    }
    tx.commit();
}

std::int64_t VectorIndex::deleteByFile(const std::string& userId, const std::string& indexId,
                                       const std::string& filePath) {
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    Statement s(db_, "DELETE FROM vectors WHERE index_id = ? AND file_path = ?");
    s.bind(1, indexId).bind(2, filePath);
    s.run();
    Statement c(db_, "SELECT COUNT(*) FROM vectors WHERE index_id = ?");
    c.bind(1, indexId);
    c.step();
    return c.integer(0);
}

nlohmann::json VectorIndex::search(const std::string& userId, const std::string& indexId,
                                   const std::vector<float>& vector, const std::optional<std::string>& query, int limit,
                                   float threshold) {
    struct Hit {
        double score;
        std::string id;
        nlohmann::json payload;
    };
    std::vector<Hit> hits;
    const auto queryWords = query ? words(*query) : std::set<std::string>{};
    {
        std::lock_guard lock(db_.mutex());
        requireOwned(userId, indexId);
        Statement s(db_, "SELECT point_id, vector, payload FROM vectors WHERE index_id = ?");
        s.bind(1, indexId);
        while (s.step()) {
            double score = cosine(vector, unpackVector(s.blob(1)));
            // A point stored before non-finite values were refused has no score to give.
            if (!std::isfinite(score)) continue;
            auto payload = nlohmann::json::parse(s.text(2), nullptr, false);
            if (payload.is_discarded()) continue;
            if (!queryWords.empty()) {
                // Keyword matches in the name, path or summary lift a hit a little, as a hybrid search would.
                std::string text;
                for (const char* k : {"symbolName", "filePath", "summary", "searchQueries"})
                    if (payload.contains(k) && payload[k].is_string()) text += " " + payload[k].get<std::string>();
                const auto have = words(text);
                std::size_t matched = 0;
                for (const auto& w : queryWords) matched += have.count(w);
                score += 0.05 * double(matched) / double(queryWords.size());
            }
            if (score < threshold) continue;
            hits.push_back({std::min(score, 1.0), s.text(0), std::move(payload)});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    if (limit >= 0 && hits.size() > static_cast<std::size_t>(limit)) hits.resize(static_cast<std::size_t>(limit));
    nlohmann::json out = nlohmann::json::array();
    for (auto& h : hits) {
        nlohmann::json r = h.payload;
        r["id"] = h.id;
        r["score"] = static_cast<float>(h.score);
        out.push_back(std::move(r));
    }
    return out;
}

void VectorIndex::updateStats(const std::string& userId, const std::string& indexId,
                              std::optional<std::int64_t> fileCount, std::optional<std::int64_t> totalSize) {
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    if (fileCount) {
        Statement s(db_, "UPDATE indexes SET file_count = ? WHERE id = ?");
        s.bind(1, *fileCount).bind(2, indexId);
        s.run();
    }
    if (totalSize) {
        Statement s(db_, "UPDATE indexes SET total_size = ? WHERE id = ?");
        s.bind(1, *totalSize).bind(2, indexId);
        s.run();
    }
}

}  // namespace vqcloud
