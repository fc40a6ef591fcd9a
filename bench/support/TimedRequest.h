#pragma once
// One HTTP request on a loopback connection of its own, timed from the client's side: what the
// server benchmarks measure a call by. Any thread.

#include <string>

namespace vqbench {

// Sends `wire` (a whole request) to 127.0.0.1:port and reads until the server closes; the
// milliseconds from connect to close, or -1 when the connection fails or the reply is not a 200.
double timedRequest(int port, const std::string& wire);

}  // namespace vqbench
