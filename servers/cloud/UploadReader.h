#pragma once
// The body of an upload to an index ({"points": [{"id", "vector", "payload"}, ...]}) read straight
// into the points the vector database is sent, with no tree of the whole body: an upload may be
// tens of megabytes, and a tree of it takes ten times that. The body is read front to back
// (simdjson's on-demand reader), a large one in slices at once, most of them while it arrives;
// every value is checked, the ones the store does not keep included, so a body is taken or refused
// as a strict JSON reader would, and nesting deeper than kUploadMaxDepth is refused before it can
// cost stack.
//
// Refusals are ApiFailure 400 with the texts the upload route has always given: the body first
// ("The body must be a JSON object" for any text that is not one), then the first point that is
// wrong, in order. A point is checked for everything the vector database would refuse of it (a
// number that is not finite as a float, a vector of another length, one with no direction under
// cosine distance), so an upload is refused before any of it is sent, never half stored.
// Any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HttpServer.h"
#include "IndexPoints.h"

namespace vq {
class ThreadPool;
}

namespace vqcloud {

inline constexpr int kUploadMaxDepth = 64;
// A body of this size or more (of the usual shape) is read in slices at once, and may be read
// ahead while it arrives (UploadReadAhead).
inline constexpr std::size_t kSlicedBodyBytes = 1024 * 1024;

// The points of the body's "points" member (the last one, as a JSON object reads). `body` must
// stay unchanged while the points are used: their vectors' texts lie in it. With `slices`, a body
// of a megabyte or more is read in slices at once on that pool, the calling thread taking part (it
// must not be a task of that pool); the points and refusals are the same either way.
std::vector<StoredPoint> readUploadPoints(const std::string& body, vq::ThreadPool* slices = nullptr);

// Where the points of a body of the usual shape lie, the slices are cut between them: the body is
// {"points": [{...}, ...]} with blanks anywhere between tokens and no other member. Each point's
// [begin, end) in the body; empty for a body of any other shape, which is read whole.
std::vector<std::pair<std::size_t, std::size_t>> uploadPointSpans(std::string_view body);

// The same points found as the body's bytes come: scan() takes all of the body received so far
// (the same bytes again at the front, and more) and adds the points now whole, going on from where
// it stopped; end() takes the whole body and answers uploadPointSpans(body). Once the bytes so far
// show another shape it stays wrong. One thread at a time.
class PointSpanScanner {
public:
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    void scan(std::string_view soFar) { step(soFar, false); }
    const Spans& end(std::string_view body);
    const Spans& spans() const { return spans_; }
    bool wrong() const { return stage_ == Stage::wrong; }

private:
    enum class Stage { opening, points, closed, wrong };
    void step(std::string_view body, bool whole);
    bool opening(std::string_view body, bool whole);
    bool points(std::string_view body, bool whole);

    Stage stage_ = Stage::opening;
    int token_ = 0;          // the opening's tokens matched: {, "points", :, [
    std::size_t i_ = 0;      // where the scan goes on
    bool inString_ = false;  // i_ lies in a string (a point's) whose end is still to come
    std::size_t depth_ = 0;  // brackets open within the point being read
    std::size_t start_ = 0;  // where that point began
    std::size_t after_ = 0;  // the end of the last point, or the array's start
    Spans spans_;
};

// An upload read while it arrives (the listener's BodyWatcher): each slice whose points are all in
// goes to `pool` at once, a copy of its bytes with it, so that once the last byte is in little is
// left to read. read() then answers for the whole body, whose first bytes are those arrived() was
// shown, as readUploadPoints(body, &pool) does, whatever came before: a body of another shape, or
// a slice with anything refused or malformed, is read as that reads it. arrived() and read() from
// one thread at a time, read() last. The slices' work holds nothing of this object, so it may go
// at any time.
class UploadReadAhead : public vqhttp::BodyWatcher {
public:
    explicit UploadReadAhead(vq::ThreadPool& pool) : pool_(pool) {}
    ~UploadReadAhead() override;
    void arrived(std::string_view soFar) override;
    std::vector<StoredPoint> read(const std::string& body);

private:
    struct Slice;
    // Makes the slices whose points are all in, and (unless `last`) hands each to the pool; with
    // `last`, the rest of the points as well, read by read() itself.
    void cut(std::string_view body, bool last);
    std::optional<std::vector<StoredPoint>> readAhead(const std::string& body);

    vq::ThreadPool& pool_;
    PointSpanScanner scanner_;
    std::size_t looked_ = 0;  // the bytes there were when the scan last ran
    std::size_t cutTo_ = 0;   // the points already in slices
    std::vector<std::shared_ptr<Slice>> slices_;
};

}  // namespace vqcloud
