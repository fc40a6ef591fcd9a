// The cloud server's own work on an upload, apart from any network or database: reading a body of
// 500 points of 768 numbers (as the application sends them) into the points to store, every value
// checked, and writing the vector database's request from them. Prints the CPU time each takes
// per upload and per number, the median of several rounds (CPU time of this thread, so a machine
// busy with other work moves the figures less than it moves wall-clock ones).
//
//   cloud_upload_read_bench [--points 500] [--dim 768] [--rounds 30]

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "UploadReader.h"
#include "VectorIndex.h"
#include "base/ThreadPool.h"

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// An upload body as the application writes it: shortest float texts, code-like payloads.
std::string uploadBody(int points, int dim) {
    std::mt19937 rng(1);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::string body = "{\"points\":[";
    char buf[48];
    for (int i = 0; i < points; ++i) {
        if (i) body += ',';
        std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", i);
        body += std::string("{\"id\":\"") + buf + "\",\"vector\":[";
        for (int d = 0; d < dim; ++d) {
            if (d) body += ',';
            body.append(buf, std::to_chars(buf, buf + sizeof buf, n(rng) / 28.0f).ptr);
        }
        const std::string k = std::to_string(i);
        body += "],\"payload\":{\"content\":\"func handler" + k +
                "(ctx Context) error { return nil }\",\"filePath\":\"pkg/h" + k + ".go\",\"symbolName\":\"handler" + k +
                "\",\"startLine\":" + k + ",\"language\":\"go\"}}";
    }
    return body + "]}";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int points = 500, dim = 768, rounds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (a == "--points")
            points = std::max(1, value);
        else if (a == "--dim")
            dim = std::max(1, value);
        else if (a == "--rounds")
            rounds = std::max(1, value);
    }
    // As the server sets it (main.cpp): buffers over 8 MB come from the kernel each time.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    const std::string body = uploadBody(points, dim);
    std::vector<double> read, write, sliced, whole;
    // As the server reads them: in slices on its pool of three and the answering thread.
    vq::ThreadPool slices(3, "vq-slices");
    for (int r = 0; r < rounds; ++r) {
        const auto w0 = std::chrono::steady_clock::now();
        const auto inSlices = vqcloud::readUploadPoints(body, &slices);
        sliced.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
        const auto s0 = std::chrono::steady_clock::now();
        const double t0 = threadCpuMs();
        auto stored = vqcloud::readUploadPoints(body);
        const double t1 = threadCpuMs();
        whole.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count());
        std::size_t bytes = 0;
        for (std::size_t from = 0, end = 0; from < stored.size(); from = end)
            bytes += vqcloud::upsertBody(stored, from, vqcloud::kUpsertRequestBytes, &end).size();
        const double t2 = threadCpuMs();
        if (bytes == 0 || inSlices.size() != stored.size() ||
            inSlices.back().vectorText.data() != stored.back().vectorText.data())
            return 1;
        read.push_back(t1 - t0);
        write.push_back(t2 - t1);
    }
    const double numbers = double(points) * double(dim);
    std::printf(
        "[CloudUploadRead] %d points of %d numbers (%.1f MB): read %.2f ms (%.1f ns a number), "
        "database request written %.2f ms; CPU, median of %d; wall: read whole %.2f ms, in slices on 4 threads %.2f "
        "ms\n",
        points, dim, double(body.size()) / 1e6, median(read), median(read) * 1e6 / numbers, median(write), rounds,
        median(whole), median(sliced));
}
