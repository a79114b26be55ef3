// DoZA_Print: formatting, the replaceable sink and the capture helper.
#include "DoZA/Print/DoZAPrint.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Held while the sink and its context are read or replaced, so that a print never pairs one sink
// with the context of another.
std::mutex g_sinkMutex;
DoZA_PrintSink g_sink = nullptr;
void* g_sinkContext = nullptr;

void writeToStandardStream(DoZA_Stream stream, const char* text, size_t length)
{
    std::FILE* file = stream == DOZA_STDERR ? stderr : stdout;
    std::fwrite(text, 1, length, file);
    // Text for standard error is pushed out at once, while standard output keeps its own buffering
    // and may appear later.
    if (stream == DOZA_STDERR) std::fflush(file);
}

} // namespace

void DoZA_Print(DoZA_Stream stream, const char* format, ...)
{
    char small[256];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy.
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // A negative result is a formatting error: nothing is printed and no sink is called.
    if (needed < 0) {
        va_end(again);
        return;
    }
    const char* text = small;
    std::vector<char> large;
    // needed leaves out the terminator: 255 characters still fit in small, while 256 need a second
    // pass into 257 bytes.
    if (static_cast<size_t>(needed) >= sizeof small) {
        large.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);

    DoZA_PrintSink sink;
    void* context;
    {
        // The lock covers the copy alone. The sink runs after it is released, so a sink may itself
        // print or install another sink without deadlock.
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
        context = g_sinkContext;
    }
    if (sink != nullptr) {
        sink(context, stream, text, static_cast<size_t>(needed));
    } else {
        writeToStandardStream(stream, text, static_cast<size_t>(needed));
    }
}

void DoZA_SetPrintSink(DoZA_PrintSink sink, void* context, DoZA_PrintSink* previous, void** previousContext)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // Reading the old pair and storing the new one under one lock keeps two installers from both
    // being handed the same predecessor.
    if (previous != nullptr) *previous = g_sink;
    if (previousContext != nullptr) *previousContext = g_sinkContext;
    g_sink = sink;
    g_sinkContext = sink != nullptr ? context : nullptr;
}

DoZA_PrintCapture::DoZA_PrintCapture()
{
    DoZA_SetPrintSink(collect, this, &m_previous, &m_previousContext);
}

DoZA_PrintCapture::~DoZA_PrintCapture()
{
    // This puts back what the constructor found, so nested captures must end in the reverse order
    // of their creation.
    DoZA_SetPrintSink(m_previous, m_previousContext);
}

std::string DoZA_PrintCapture::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_all;
}

std::string DoZA_PrintCapture::text(DoZA_Stream stream) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return stream == DOZA_STDERR ? m_err : m_out;
}

std::string DoZA_PrintCapture::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    all.swap(m_all);
    m_out.clear();
    m_err.clear();
    return all;
}

void DoZA_PrintCapture::collect(void* context, DoZA_Stream stream, const char* text, size_t length)
{
    DoZA_PrintCapture* self = static_cast<DoZA_PrintCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // Each text is stored twice: m_all keeps the order across both streams, which the two separate
    // strings could not give back.
    self->m_all.append(text, length);
    (stream == DOZA_STDERR ? self->m_err : self->m_out).append(text, length);
}
