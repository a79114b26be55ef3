#pragma once
// The texts that the crypto library prints (DoZA's failure lines, the key
// manager's self-test lines, ARIA's block dumps, the container's allocation
// messages) all go through DoZA_Print. By default they reach standard output
// or standard error unchanged; a caller may install its own sink to collect
// or silence them, and DoZA_PrintCapture does so for the lifetime of a scope.
#include <cstddef>
#include <mutex>
#include <string>

enum DoZA_Stream { DOZA_STDOUT = 1, DOZA_STDERR = 2 };

// Receives every printed text, already formatted (length bytes, no terminator
// needed). Called on the printing thread.
using DoZA_PrintSink = void (*)(void* context, DoZA_Stream stream, const char* text, size_t length);

// Formats like printf and hands the text to the current sink.
void DoZA_Print(DoZA_Stream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Installs a sink (null: back to the standard streams). The previous sink and
// its context are stored through the last two arguments when they are given.
void DoZA_SetPrintSink(DoZA_PrintSink sink, void* context, DoZA_PrintSink* previous = nullptr,
                       void** previousContext = nullptr);

// Collects every text printed while it lives, instead of letting it reach the
// standard streams; the sink that was installed before comes back at the end.
class DoZA_PrintCapture {
public:
    DoZA_PrintCapture();
    ~DoZA_PrintCapture();
    DoZA_PrintCapture(const DoZA_PrintCapture&) = delete;
    DoZA_PrintCapture& operator=(const DoZA_PrintCapture&) = delete;

    // The texts of both streams in the order they were printed.
    std::string text() const;
    // The same for one stream.
    std::string text(DoZA_Stream stream) const;
    // Returns what has been collected so far and starts again empty.
    std::string take();

private:
    static void collect(void* context, DoZA_Stream stream, const char* text, size_t length);

    mutable std::mutex m_mutex;
    std::string m_all;
    std::string m_out;
    std::string m_err;
    DoZA_PrintSink m_previous = nullptr;
    void* m_previousContext = nullptr;
};
