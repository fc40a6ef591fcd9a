#pragma once
// The environment variables that exist only for tests, each with why it exists. A test that runs
// one of our programs as a real child process (a stand-in server, the application under Xvfb)
// cannot reach into it through a seam of its own process; these are the few settings it passes
// instead. Unset, none changes what a program does; no user, script or configuration of ours sets
// them. New ones go here, named VQ_TEST_*, and are read only where this file says.

namespace vq::testenv {

// servers/http (every stand-in server's listener): milliseconds instead of the header deadline,
// so a test of a client that sends too slowly ends in a second rather than in the real deadline,
// and a test of a slow upload is not cut off by it.
inline constexpr const char* kServerRequestTimeoutMs = "VQ_TEST_SERVER_REQUEST_TIMEOUT_MS";

// velquarion-cloud-testclock, the cloud server's build for tests (velquarion-cloud itself never
// reads it): a file holding a number of seconds added to the server's clock, read each time the
// clock is read, so token lifetimes, lock-out windows and the sessions' last use are tested by
// moving the clock rather than by waiting.
inline constexpr const char* kCloudClockFile = "VQ_TEST_CLOUD_CLOCK_FILE";

// velquarion-embedding-server: faults the embedding client's rules answer (retry on 503, halve a
// batch on 500, refuse a short reply), made by the real server so the client is tested over the
// wire; and a file where each request's batch size and status is written, so a test sees what the
// client sent.
inline constexpr const char* kEmbeddingFail503First = "VQ_TEST_EMBEDDING_FAIL_503_FIRST";  // the first N answer 503
// Batches of at least N texts answer 500.
inline constexpr const char* kEmbeddingFail500MinBatch = "VQ_TEST_EMBEDDING_FAIL_500_MIN_BATCH";
inline constexpr const char* kEmbeddingShortReply = "VQ_TEST_EMBEDDING_SHORT_REPLY";  // one vector fewer
inline constexpr const char* kEmbeddingRequestLog = "VQ_TEST_EMBEDDING_REQUEST_LOG";
// Milliseconds the server waits before loading its model, so the "loading" answers can be seen.
inline constexpr const char* kEmbeddingLoadDelayMs = "VQ_TEST_EMBEDDING_LOAD_DELAY_MS";

// velquarion (read in app/VelquarionApp.cpp): "settings", "setup" or "integration" opens that
// window at launch, as its menu entry would, so an end-to-end test of a window does not depend on
// the screens that lead to it; any other name is refused with an error line (see
// launchWindowNamed, app/AppActions.h). Its name predates the prefix.
inline constexpr const char* kOpenWindow = "VQ_OPEN_WINDOW";

}  // namespace vq::testenv
