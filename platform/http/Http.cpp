/*
 * Runs HTTP transfers through libcurl's multi interface on an event loop and reports them through
 * callbacks. Transfer::start checks the request, builds an easy handle and adds it to the Engine
 * shared by the transfers of that loop; libcurl then has the Engine watch sockets and set a timer.
 * When one of these fires, act() lets libcurl work, which fills the Transfer::State through
 * OnHeader and OnBody, and collect() and deliver() turn the changes into queued calls. The State's
 * generation number decides whether a queued call still counts. Perform wraps this path in a
 * private loop and waits.
 */
#include "platform/http/Http.h"

#include "platform/http/HeaderLines.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/paths/Paths.h"
#include "platform/runloop/RunLoop.h"

namespace vf::http {

// The errno tells a missing network route from a host that does not answer the connect:
// ENETUNREACH gives kErrorNotConnectedToInternet, ECONNREFUSED gives kErrorCannotConnectToHost. A
// code without a case comes back as libcurl's own number, so callers meet both sets of values in
// one field.
int MapCurlError(int curlCode, long osErrno)
{
    switch (curlCode) {
    case CURLE_OK: return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return osErrno == ENETUNREACH ? kErrorNotConnectedToInternet : kErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return kErrorTimedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return kErrorNetworkConnectionLost;
    case CURLE_WRITE_ERROR: return kErrorCannotWriteToFile;
    default: return curlCode;
    }
}

namespace {

constexpr long kReceiveBufferSize = 256 * 1024;

// The outcome of the first call is kept, so a failed initialisation is not tried again and later
// starts fail the same way. call_once makes threads that arrive together wait until `ok` is set.
bool GlobalInit()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

bool HasLineBreakOrNul(const std::string& s)
{
    // The length 3 is needed: built from the literal alone, the set would end before the NUL, and
    // NUL bytes would pass.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string ErrnoText(int e)
{
    return std::strerror(e);
}

// Makes a finished rename last through a power loss: the new name belongs to the folder, which
// fsync on the file need not cover. A folder that cannot be opened or synced does not fail the
// download.
void SyncFolderOf(const std::string& path)
{
    const int fd = open(vf::paths::ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Room for `needed` bytes of a body. The room doubles as the body grows, but
// not past an announced length that covers what is needed, so a body of the
// announced length ends in a buffer of its size; the announcement alone never
// takes more than what has arrived. A large buffer asks for transparent huge
// pages: its first touch then faults a few large pages instead of thousands
// of small ones.
void GrowBody(std::string& body, size_t needed, int64_t announced)
{
    if (needed <= body.capacity()) {
        return;
    }
    // With 100 bytes of capacity, 120 needed and 150 announced, doubling gives 200 and the
    // announcement cuts it to 150. With 110 announced, less than needed, the 200 stands.
    size_t wanted = std::max(needed, body.capacity() * 2);
    if (announced > 0 && static_cast<uint64_t>(announced) >= needed) {
        wanted = std::min(wanted, static_cast<size_t>(announced));
    }
    // A fresh buffer of exactly that size (reserve() on a string may double
    // past it).
    std::string grown;
    grown.reserve(wanted);
    grown.append(body);
    body.swap(grown);
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    // The start is rounded up and the end down to whole 2 MiB pages, so the advice stays inside
    // the buffer. For 6 MiB at address 3 MiB this gives 4 to 8 MiB; a buffer without a whole
    // aligned page gives no range.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(body.data()) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(body.data()) + body.capacity()) & ~(kHugePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // advice only: failure is harmless
    }
}

std::string OverLimitText(int64_t limit)
{
    return "the answer is larger than the " + std::to_string(limit) + " bytes taken";
}

// Engines by loop, so that every transfer on one loop shares one multi handle.
std::mutex g_registryLock;
std::map<EventLoop*, std::weak_ptr<Engine>> g_registry;

} // namespace

// Everything one transfer needs, held by shared_ptr so that it outlives the Transfer while the
// Engine or a queued call refers to it. The counters are reset by the next start(), not at the end
// of a run, so progress() still gives the last figures after `done`.
struct Transfer::State {
    EventLoop* loop = nullptr;
    Request request;
    Callbacks callbacks;

    // Weak, since a shared pointer to itself would keep the State alive for good. OnHeader gets a
    // plain pointer from libcurl and needs this to queue an owning one.
    std::weak_ptr<State> self;
    std::shared_ptr<Engine> engine;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool running = false;
    uint64_t generation = 0; // events of an earlier run (or of a cancelled one) are dropped

    // The answer being read.
    long status = 0;
    Headers headers;
    bool headersComplete = false;
    bool responseQueued = false;
    std::string body;
    int64_t received = 0;
    int64_t expected = -1;
    int64_t requestBytes = 0;
    Progress reported;
    bool overLimit = false; // the body passed request.maxBodyBytes
    bool httpsOnly = false; // started over https: redirects to https only

    // A file download: the temporary file being written.
    int fd = -1;
    std::string tempPath;
    int writeErrno = 0;

    Progress progress() const
    {
        Progress p;
        p.received = received;
        p.expected = expected;
        p.requestBytesSent = requestBytes;
        return p;
    }

    // Both members are reset, so a second call does nothing. finish() relies on that: after a
    // successful download the descriptor is -1 and the path empty, and no file is removed.
    void discardFile()
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        if (!tempPath.empty()) {
            unlink(tempPath.c_str());
            tempPath.clear();
        }
    }

    // The handle goes before the list, because libcurl does not copy the header list it was given.
    // The handle must already be out of the multi handle.
    void releaseHandle()
    {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (headerList != nullptr) {
            curl_slist_free_all(headerList);
            headerList = nullptr;
        }
    }
};

// One libcurl multi handle driven by one EventLoop. Transfers hold it; it goes
// with the last of them. libcurl calls back into it only to have sockets
// watched and its timer set; what the transfers' callbacks must hear is
// queued and delivered after libcurl has returned, from the loop's dispatch.
class Engine : public std::enable_shared_from_this<Engine> {
public:
    using StatePtr = std::shared_ptr<Transfer::State>;

    // Works under the lock so that two callers cannot each make an Engine for the same loop. If
    // the entry's Engine has died, lock() gives null and the slot is filled again.
    static std::shared_ptr<Engine> For(EventLoop& loop)
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        std::weak_ptr<Engine>& slot = g_registry[&loop];
        std::shared_ptr<Engine> engine = slot.lock();
        if (!engine) {
            engine = std::make_shared<Engine>(loop);
            if (engine->m_multi == nullptr) {
                g_registry.erase(&loop);
                return nullptr;
            }
            slot = engine;
        }
        return engine;
    }

    // For a loop that dies before its Engine. With m_loop null, OnSocket and OnTimer return early
    // and the destructor leaves the loop alone; unfinished transfers no longer advance, as act()
    // is called only from the loop.
    static void LoopGone(EventLoop* loop)
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        auto it = g_registry.find(loop);
        if (it == g_registry.end()) {
            return;
        }
        if (std::shared_ptr<Engine> engine = it->second.lock()) {
            engine->m_loop = nullptr;
        }
        g_registry.erase(it);
    }

    explicit Engine(EventLoop& loop) : m_loop(&loop)
    {
        m_multi = curl_multi_init();
        if (m_multi != nullptr) {
            curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Engine::OnSocket);
            curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Engine::OnTimer);
            curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        }
    }

    ~Engine()
    {
        {
            std::lock_guard<std::mutex> lock(g_registryLock);
            auto it = g_registry.find(m_loop);
            // A new Engine may already have taken this loop's slot; its entry has not expired and
            // stays. If LoopGone ran first, m_loop is null and no entry is found.
            if (it != g_registry.end() && it->second.expired()) {
                g_registry.erase(it);
            }
        }
        // Set before curl_multi_cleanup, which can call OnSocket while it closes kept connections;
        // the callback then returns at once instead of touching the loop.
        m_closing = true;
        if (m_loop != nullptr) {
            for (int fd : m_sockets) {
                m_loop->watchSocket(fd, 0, nullptr);
            }
            m_loop->setTimer(-1, nullptr);
        }
        if (m_multi != nullptr) {
            curl_multi_cleanup(m_multi);
        }
    }

    // Adding makes libcurl set its timer through OnTimer; the transfer itself advances in act(),
    // once the loop fires that timer. The map entry keeps the State alive until remove() or
    // finish() takes it out.
    bool add(const StatePtr& state)
    {
        if (curl_multi_add_handle(m_multi, state->easy) != CURLM_OK) {
            return false;
        }
        m_active[state->easy] = state;
        return true;
    }

    // The erase count tells whether the handle is still in the multi handle, so one that was never
    // added is left alone. The caller must hold the State itself, as the map's reference goes
    // here.
    void remove(Transfer::State& state)
    {
        if (state.easy != nullptr && m_active.erase(state.easy) > 0) {
            curl_multi_remove_handle(m_multi, state.easy);
        }
    }

    void queue(const StatePtr& state, std::function<void()> call)
    {
        m_pending.push_back({state, state->generation, std::move(call)});
    }

    // libcurl's header and body callbacks of every transfer.
    static size_t OnHeader(char* data, size_t size, size_t count, void* userp);
    static size_t OnBody(char* data, size_t size, size_t count, void* userp);

private:
    struct Event {
        StatePtr state;
        uint64_t generation;
        std::function<void()> call;
    };

    static int OnSocket(CURL*, curl_socket_t fd, int what, void* userp, void*)
    {
        auto* self = static_cast<Engine*>(userp);
        if (self->m_closing || self->m_loop == nullptr) {
            return 0;
        }
        if (what == CURL_POLL_REMOVE) {
            self->m_sockets.erase(fd);
            self->m_loop->watchSocket(fd, 0, nullptr);
            return 0;
        }
        int events = 0;
        if (what & CURL_POLL_IN) {
            events |= EventLoop::Readable;
        }
        if (what & CURL_POLL_OUT) {
            events |= EventLoop::Writable;
        }
        self->m_sockets.insert(fd);
        // Held weakly, so a watch does not keep the Engine alive, and an event that comes after
        // its end does nothing.
        std::weak_ptr<Engine> weak = self->weak_from_this();
        self->m_loop->watchSocket(fd, events, [weak, fd](int ready) {
            if (std::shared_ptr<Engine> engine = weak.lock()) {
                engine->act(fd, ready);
            }
        });
        return 0;
    }

    // A negative time removes the timer. Zero also goes through the loop, because libcurl must not
    // be re-entered from its own callback, and this one can run inside curl_multi_add_handle or
    // curl_multi_socket_action.
    static int OnTimer(CURLM*, long ms, void* userp)
    {
        auto* self = static_cast<Engine*>(userp);
        if (self->m_closing || self->m_loop == nullptr) {
            return 0;
        }
        if (ms < 0) {
            self->m_loop->setTimer(-1, nullptr);
            return 0;
        }
        std::weak_ptr<Engine> weak = self->weak_from_this();
        self->m_loop->setTimer(ms, [weak] {
            if (std::shared_ptr<Engine> engine = weak.lock()) {
                engine->act(CURL_SOCKET_TIMEOUT, 0);
            }
        });
        return 0;
    }

    // Called from the loop: lets libcurl work, then tells the transfers.
    void act(curl_socket_t fd, int ready)
    {
        std::shared_ptr<Engine> keep = shared_from_this(); // a callback may drop the last transfer
        int mask = 0;
        if (fd != CURL_SOCKET_TIMEOUT) {
            if (ready & EventLoop::Readable) {
                mask |= CURL_CSELECT_IN;
            }
            if (ready & EventLoop::Writable) {
                mask |= CURL_CSELECT_OUT;
            }
        }
        int running = 0;
        curl_multi_socket_action(m_multi, fd, mask, &running);
        collect();
        deliver();
    }

    // Queues progress first and completions after, so a transfer's last progress call comes before
    // its `done`; the response call was queued earlier, by OnHeader. The first loop only queues,
    // so m_active does not change under it.
    void collect()
    {
        for (auto& [easy, state] : m_active) {
            long size = 0;
            state->requestBytes = curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &size) == CURLE_OK ? size : 0;
            const Progress now = state->progress();
            if (now.received != state->reported.received || now.expected != state->reported.expected ||
                now.requestBytesSent != state->reported.requestBytesSent) {
                state->reported = now;
                StatePtr s = state;
                queue(s, [s, now] {
                    if (s->callbacks.progress) {
                        s->callbacks.progress(now);
                    }
                });
            }
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            // Handle and code are copied out first, as the message is no longer valid once
            // finish() removes the handle. `state` below is a copy too, because finish() erases
            // the map entry.
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            auto it = m_active.find(easy);
            if (it == m_active.end()) {
                continue;
            }
            StatePtr state = it->second;
            finish(state, code);
        }
    }

    // Builds the Result while the handle can still be queried, then gives the handle up and queues
    // `done`. The body limit overrides libcurl's code; the output file is put in place only if no
    // error remains, and that step can add one of its own.
    void finish(const StatePtr& state, CURLcode code)
    {
        CURL* easy = state->easy;
        Result result;
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
            result.url = url;
        }
        char* redirect = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
            result.redirectUrl = redirect;
        }
        result.error = MapCurlError(code, osErrno);
        if (code != CURLE_OK) {
            result.errorText = state->errorBuffer[0] != '\0' ? state->errorBuffer : curl_easy_strerror(code);
            if (code == CURLE_WRITE_ERROR && state->writeErrno != 0) {
                result.errorText = "cannot write " + state->request.outputFile + ": " + ErrnoText(state->writeErrno);
            }
            // With redirects kept to https, libcurl reports one to http as an unsupported
            // protocol. The headers are still those of the redirect, so the text can name its
            // target.
            if (code == CURLE_UNSUPPORTED_PROTOCOL && state->httpsOnly && state->status >= 300 && state->status < 400) {
                for (const auto& [name, value] : state->headers) {
                    if (strcasecmp(name.c_str(), "Location") == 0) {
                        result.errorText = "a redirect from https to " + value + " is not followed";
                    }
                }
            }
        }
        // Returning 0 from OnHeader or OnBody makes libcurl report a write error, which maps to
        // kErrorCannotWriteToFile. The flag puts the real cause in its place, so this has to
        // follow the mapping above.
        if (state->overLimit) {
            result.error = CURLE_FILESIZE_EXCEEDED;
            result.errorText = OverLimitText(state->request.maxBodyBytes);
        }
        result.headers = state->headers;

        // A file download replaces the destination only when it succeeded.
        if (!state->request.outputFile.empty()) {
            if (result.error == 0) {
                // The data must be on disk before the rename, or a power loss could leave the new
                // name with an incomplete file. If both fsync and close fail, the errno of fsync
                // is reported.
                int why = fsync(state->fd) == 0 ? 0 : errno;
                if (close(state->fd) != 0 && why == 0) {
                    why = errno;
                }
                state->fd = -1;
                if (why != 0) {
                    result.error = kErrorCannotWriteToFile;
                    result.errorText = "cannot write " + state->request.outputFile + ": " + ErrnoText(why);
                } else {
                    // rename replaces the destination in one step, so readers see the old file or
                    // the whole new one. If it fails, the path stays set and discardFile() below
                    // removes the temporary file.
                    if (rename(state->tempPath.c_str(), state->request.outputFile.c_str()) != 0) {
                        result.error = kErrorCannotWriteToFile;
                        result.errorText = "cannot write " + state->request.outputFile + ": " + ErrnoText(errno);
                    } else {
                        state->tempPath.clear();
                        SyncFolderOf(state->request.outputFile);
                    }
                }
            }
            state->discardFile();
        } else if (state->overLimit) {
            std::string().swap(state->body); // what arrived of it goes at once
        } else {
            result.body = std::move(state->body);
            state->body.clear();
        }
        result.progress = state->progress();

        m_active.erase(easy);
        curl_multi_remove_handle(m_multi, easy);
        state->releaseHandle();
        // The closure is `mutable` so that it can move the Result into the callback. `running` is
        // false and the engine reference gone before that, so the callback can call start() on the
        // same Transfer again.
        queue(state, [state, result = std::move(result)]() mutable {
            state->running = false;
            state->engine.reset(); // the engine lives on while this call runs
            if (state->callbacks.done) {
                state->callbacks.done(std::move(result));
            }
        });
    }

    // One queue in order for every transfer of the engine. A callback that
    // runs the loop itself (a nested pass) delivers what is due meanwhile; the
    // outer delivery then goes on with what is left.
    void deliver()
    {
        while (!m_pending.empty()) {
            // Moved out and popped before the call, so a nested pass goes on with the next event
            // and does not run this one again. The loop tests the queue anew each time, since a
            // callback can add to it or a nested pass empty it.
            Event event = std::move(m_pending.front());
            m_pending.pop_front();
            if (event.state->generation != event.generation) {
                continue; // cancelled, destroyed or started again since
            }
            event.call();
        }
    }

    EventLoop* m_loop;
    CURLM* m_multi = nullptr;
    bool m_closing = false;
    std::set<int> m_sockets;
    std::map<CURL*, StatePtr> m_active;
    std::deque<Event> m_pending;
};

// Transfers may hold the Engine longer than the loop lives, so the Engine has to forget it here.
EventLoop::~EventLoop()
{
    Engine::LoopGone(this);
}

Transfer::Transfer(EventLoop& loop, Request request, Callbacks callbacks) : m_state(std::make_shared<State>())
{
    m_state->loop = &loop;
    m_state->request = std::move(request);
    m_state->callbacks = std::move(callbacks);
}

Transfer::~Transfer()
{
    // Queued calls may keep the State alive, but the raised generation makes deliver() drop them.
    cancel();
}

bool Transfer::running() const
{
    return m_state->running;
}

Progress Transfer::progress() const
{
    return m_state->progress();
}

// Also works when nothing runs or from inside a callback, and brings the State back to idle
// without calling `done`. The order counts: the handle leaves the multi handle, then it is
// destroyed, and the engine reference goes last because it may end the Engine.
void Transfer::cancel()
{
    State& s = *m_state;
    ++s.generation;
    if (s.engine && s.easy != nullptr) {
        s.engine->remove(s);
    }
    s.releaseHandle();
    s.discardFile();
    s.running = false;
    s.engine.reset();
}

// libcurl's callbacks get the State itself: it outlives its handle, which
// is removed from the multi handle before the State can go.
size_t Engine::OnHeader(char* data, size_t size, size_t count, void* userp)
{
    // libcurl passes one complete header line per call. `headers` is rebuilt for each answer, so
    // those of the last one remain at the end. Returning something other than `n` makes libcurl
    // stop the transfer.
    auto* s = static_cast<Transfer::State*>(userp);
    const size_t n = size * count;
    const std::string line(data, n);
    if (const std::optional<long> status = StatusOfLine(line)) {
        // A new answer (an interim one, or the next after a redirect).
        s->headers.clear();
        s->headersComplete = false;
        s->status = *status;
        return n;
    }
    if (s->headersComplete) {
        return n; // trailers of a chunked body
    }
    if (IsEndOfHeaders(line)) {
        s->headersComplete = true;
        // For a 103 followed by a 200, the first block ends here; the next status line clears the
        // headers and `headersComplete`, and the 200 is reported.
        if (s->status < 200) {
            return n; // an interim answer; the real one follows
        }
        bool hasLocation = false;
        for (const auto& h : s->headers) {
            if (strcasecmp(h.first.c_str(), "Location") == 0) {
                hasLocation = true;
            }
        }
        // With maxRedirects 3, a 302 with a Location is passed over, while a 302 without one is
        // reported as the answer. With 0, the 302 is reported either way.
        if (s->request.maxRedirects > 0 && s->status >= 300 && s->status < 400 && hasLocation) {
            return n; // followed (or refused as one too many): not the final answer
        }
        if (s->responseQueued || !s->engine) {
            return n;
        }
        s->responseQueued = true;
        Response response;
        response.status = s->status;
        response.headers = s->headers;
        curl_off_t length = -1;
        if (curl_easy_getinfo(s->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            response.expected = length;
        }
        s->expected = response.expected;
        if (s->request.maxBodyBytes > 0 && response.expected > s->request.maxBodyBytes) {
            s->overLimit = true;
            return 0; // libcurl ends the transfer; nothing of the body is taken
        }
        char* url = nullptr;
        if (curl_easy_getinfo(s->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
            response.url = url;
        }
        // The State's owner pointer, through its own weak reference.
        std::shared_ptr<Transfer::State> owner = s->self.lock();
        if (owner) {
            s->engine->queue(owner, [owner, response] {
                if (owner->callbacks.response) {
                    owner->callbacks.response(response);
                }
            });
        }
        return n;
    }
    // Tested before the split, since a folded line may contain a colon and would pass for a field
    // of its own.
    if (IsContinuationLine(line) && !s->headers.empty()) {
        s->headers.back().second += " " + TrimHeaderValue(line); // a folded line continues the value
        return n;
    }
    std::string name, value;
    if (SplitHeaderField(line, name, value)) {
        s->headers.emplace_back(std::move(name), std::move(value));
    }
    return n;
}

// Stores a piece in the file or in memory and counts it only when all of it is stored. A return
// value other than `n` ends the transfer.
size_t Engine::OnBody(char* data, size_t size, size_t count, void* userp)
{
    auto* s = static_cast<Transfer::State*>(userp);
    const size_t n = size * count;
    // With a limit of 10 and 8 bytes received, a piece of 2 is taken and one of 3 is refused
    // whole. This also covers answers without an announced length, which OnHeader cannot refuse; a
    // limit of 0 or less means none.
    if (s->request.maxBodyBytes > 0 && static_cast<uint64_t>(s->received) + n > uint64_t(s->request.maxBodyBytes)) {
        s->overLimit = true;
        return 0; // libcurl ends the transfer with a write error
    }
    if (s->fd >= 0) {
        size_t done = 0;
        // write() may take only part of the piece, so the rest is offered again; an interruption
        // by a signal is no error.
        while (done < n) {
            const ssize_t w = write(s->fd, data + done, n - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                s->writeErrno = w < 0 ? errno : ENOSPC;
                return 0; // libcurl ends the transfer with a write error
            }
            done += static_cast<size_t>(w);
        }
    } else {
        GrowBody(s->body, s->body.size() + n, s->expected);
        s->body.append(data, n);
    }
    s->received += static_cast<int64_t>(n);
    return n;
}

// Checks the request, prepares the handle and adds it to the Engine as the last step that can
// fail. Unless the transfer was already running, false means that no callback will come and no
// temporary file is left. On true the callbacks come later, from the loop and not from inside this
// call.
bool Transfer::start(int& error, std::string& reason)
{
    State& s = *m_state;
    error = 0;
    reason.clear();
    if (s.running) {
        error = -1;
        reason = "the transfer is already running";
        return false;
    }
    cancel(); // drops whatever an earlier run left
    const Request& rq = s.request;
    if (!GlobalInit()) {
        error = CURLE_FAILED_INIT;
        reason = "libcurl could not be initialised";
        return false;
    }
    if (rq.method != "GET" && rq.method != "POST") {
        error = CURLE_UNSUPPORTED_PROTOCOL;
        reason = "unsupported method \"" + rq.method + "\"";
        return false;
    }

    // The address: http or https with a host.
    bool https = false;
    {
        CURLU* u = curl_url();
        // With flags 0 an address without a scheme is an error; libcurl does not guess one.
        const CURLUcode rc = u ? curl_url_set(u, CURLUPART_URL, rq.url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
        char* scheme = nullptr;
        char* host = nullptr;
        const bool parsed = rc == CURLUE_OK && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
        https = parsed && strcasecmp(scheme, "https") == 0;
        const bool httpScheme = parsed && (strcasecmp(scheme, "http") == 0 || https);
        const bool hasHost =
            httpScheme && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0';
        curl_free(scheme);
        curl_free(host);
        curl_url_cleanup(u);
        if (parsed && !httpScheme) {
            error = CURLE_UNSUPPORTED_PROTOCOL;
            reason = "not an http or https address: \"" + rq.url + "\"";
            return false;
        }
        // The parser gets a C string, which ends at the first NUL, so the whole std::string is
        // tested here.
        if (!hasHost || HasLineBreakOrNul(rq.url)) {
            error = CURLE_URL_MALFORMAT;
            reason = "malformed address \"" + rq.url + "\"";
            return false;
        }
    }

    // The headers: User-Agent and Accept first, each once.
    std::string userAgent = rq.userAgent;
    std::string accept = rq.accept;
    Headers others;
    bool hasContentType = false;
    bool hasExpect = false;
    for (const auto& [name, value] : rq.headers) {
        // A line break would end the header and start another, and a colon in the name would move
        // the place where the name ends. One such header fails the start; it is not silently left
        // out.
        if (name.empty() || HasLineBreakOrNul(name) || HasLineBreakOrNul(value) ||
            name.find_first_of(": \t") != std::string::npos) {
            error = CURLE_BAD_FUNCTION_ARGUMENT;
            reason = "header \"" + name + "\" cannot be sent";
            return false;
        }
        if (strcasecmp(name.c_str(), "User-Agent") == 0) {
            // A header in the list wins over the request's own field, and of several the last one
            // counts.
            userAgent = value;
        } else if (strcasecmp(name.c_str(), "Accept") == 0) {
            accept = value;
        } else {
            hasContentType = hasContentType || strcasecmp(name.c_str(), "Content-Type") == 0;
            hasExpect = hasExpect || strcasecmp(name.c_str(), "Expect") == 0;
            others.emplace_back(name, value);
        }
    }
    if (HasLineBreakOrNul(userAgent) || HasLineBreakOrNul(accept)) {
        error = CURLE_BAD_FUNCTION_ARGUMENT;
        reason = "User-Agent or Accept cannot be sent";
        return false;
    }
    auto headerLine = [](const std::string& name, const std::string& value) {
        // libcurl drops "Name:" (it removes its own header of that name) and
        // sends "Name;" as an empty header.
        return value.empty() ? name + ";" : name + ": " + value;
    };

    // The CA file must be readable: no silent fall-back to another trust store.
    if (!rq.acceptAnyCertificate && !rq.caFile.empty()) {
        const int fd = open(rq.caFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        char probe;
        int why = 0;
        if (fd < 0) {
            why = errno;
        } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = EISDIR;
        } else if (read(fd, &probe, 1) != 1) {
            why = errno != 0 ? errno : ENODATA;
        }
        if (fd >= 0) {
            close(fd);
        }
        if (why != 0) {
            error = CURLE_SSL_CACERT_BADFILE;
            reason = "cannot read the CA file " + rq.caFile + ": " + ErrnoText(why);
            return false;
        }
    }

    // A file download writes a temporary file beside the destination.
    if (!rq.outputFile.empty()) {
        struct stat st;
        // lstat does not follow links: a link to a folder passes here, and the later rename
        // replaces the link itself.
        if (lstat(rq.outputFile.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            error = kErrorCannotWriteToFile;
            reason = "cannot write " + rq.outputFile + ": " + ErrnoText(EISDIR);
            return false;
        }
        const size_t slash = rq.outputFile.rfind('/');
        // For "/tmp/a.bin" the pattern is "/tmp/.a.bin.part-XXXXXX"; for "/a.bin" the empty `dir`
        // gives "/.a.bin.part-XXXXXX". Being in the destination's folder lets rename work without
        // crossing file systems.
        const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "" : rq.outputFile.substr(0, slash));
        const std::string base = slash == std::string::npos ? rq.outputFile : rq.outputFile.substr(slash + 1);
        std::string pattern = dir + "/." + base + ".part-XXXXXX";
        // mkostemp writes the chosen name over the X's, so `pattern` then holds the real path.
        const int fd = mkostemp(pattern.data(), O_CLOEXEC); // 0600, O_EXCL: never an existing file or link
        if (base.empty() || fd < 0) {
            error = kErrorCannotWriteToFile;
            reason = "cannot write " + rq.outputFile + ": " + ErrnoText(base.empty() ? EISDIR : errno);
            if (fd >= 0) {
                close(fd);
                unlink(pattern.c_str());
            }
            return false;
        }
        s.fd = fd;
        s.tempPath = pattern;
    }

    std::shared_ptr<Engine> engine = Engine::For(*s.loop);
    CURL* easy = engine ? curl_easy_init() : nullptr;
    if (easy == nullptr) {
        s.discardFile();
        error = CURLE_FAILED_INIT;
        reason = "libcurl could not make a transfer";
        return false;
    }
    // cancel() leaves the answer's fields as they were, so they are cleared here, before libcurl
    // can call in.
    s.easy = easy;
    s.errorBuffer[0] = '\0';
    s.status = 0;
    s.headers.clear();
    s.headersComplete = false;
    s.responseQueued = false;
    s.body.clear();
    s.received = 0;
    s.expected = -1;
    s.requestBytes = 0;
    s.reported = Progress();
    s.writeErrno = 0;
    s.overLimit = false;
    s.httpsOnly = https;
    s.self = m_state;

    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    // A name with a colon and no value removes libcurl's own header, so an empty User-Agent or
    // Accept is not sent at all.
    add(userAgent.empty() ? "User-Agent:" : "User-Agent: " + userAgent);
    add(accept.empty() ? "Accept:" : "Accept: " + accept);
    for (const auto& [name, value] : others) {
        add(headerLine(name, value));
    }
    // Otherwise libcurl may send "Expect: 100-continue" with a larger POST and hold the body back
    // for an interim answer.
    if (!hasExpect) {
        add("Expect:");
    }
    // Without this, libcurl labels the body application/x-www-form-urlencoded.
    if (rq.method == "POST" && !hasContentType) {
        add("Content-Type:");
    }
    s.headerList = list;

    curl_easy_setopt(easy, CURLOPT_URL, rq.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // TLS is never dropped on the way.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // Otherwise a proxy's answer to CONNECT would reach OnHeader and pass for the server's status.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.headerList);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::OnBody);
    // Larger reads: a big body takes fewer passes of the loop.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    if (rq.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The explicit size lets the body contain NUL bytes. CURLOPT_POSTFIELDS does not copy the
        // data, so the body in s.request must stay unchanged until the handle is released.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, rq.body.data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (rq.maxRedirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(rq.maxRedirects));
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (rq.acceptAnyCertificate) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!rq.caFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, rq.caFile.c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr); // this CA alone
        }
    }
    // One value bounds both the connecting phase and a later silence: less than 1 byte a second
    // over the period ends the transfer.
    if (rq.idleTimeout.count() > 0) {
        const long ms = static_cast<long>(rq.idleTimeout.count());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Whole seconds, rounded up: 1500 ms gives 2 and 200 ms gives 1. Rounding down would turn
        // 200 ms into 0, which switches the check off.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, (ms + 999) / 1000);
    }

    s.engine = engine;
    if (!engine->add(m_state)) {
        s.engine.reset();
        s.releaseHandle();
        s.discardFile();
        error = CURLE_FAILED_INIT;
        reason = "libcurl refused the transfer";
        return false;
    }
    // Raised before the loop can run act(), so the events of this run carry the new number.
    ++s.generation;
    s.running = true;
    return true;
}

// ---------------------------------------------------------------- run loop adapter

struct RunLoopEventLoop::State {
    struct Socket {
        vf::runloop::Id id = 0;
        std::shared_ptr<std::function<void(int)>> ready;
    };
    std::map<int, Socket> sockets;
    vf::runloop::Id timer = 0;
};

RunLoopEventLoop::RunLoopEventLoop(vf::runloop::RunLoop& loop) : m_loop(loop), m_state(std::make_unique<State>()) {}

// The callbacks in the loop hold a plain pointer to the State, so they are withdrawn before it
// goes. The base destructor runs afterwards and detaches the Engine.
RunLoopEventLoop::~RunLoopEventLoop()
{
    for (auto& [fd, socket] : m_state->sockets) {
        m_loop.unwatch(socket.id);
    }
    if (m_state->timer != 0) {
        m_loop.cancelTimer(m_state->timer);
    }
}

// Keeps at most one watch per socket. No events or an empty callback ends it, and for an unknown
// socket that does nothing; a known one keeps its id and gets the new events and callback.
void RunLoopEventLoop::watchSocket(int fd, int events, std::function<void(int events)> ready)
{
    auto it = m_state->sockets.find(fd);
    if (events == 0 || !ready) {
        if (it != m_state->sockets.end()) {
            m_loop.unwatch(it->second.id);
            m_state->sockets.erase(it);
        }
        return;
    }
    short loopEvents = 0;
    if (events & Readable) {
        loopEvents |= vf::runloop::RunLoop::Readable;
    }
    if (events & Writable) {
        loopEvents |= vf::runloop::RunLoop::Writable;
    }
    auto fn = std::make_shared<std::function<void(int)>>(std::move(ready));
    if (it != m_state->sockets.end()) {
        // The running callback (if it is this one) stays alive through its own copy.
        it->second.ready = fn;
        m_loop.changeWatch(it->second.id, loopEvents);
        return;
    }
    State::Socket socket;
    socket.ready = fn;
    State* state = m_state.get();
    // The closure looks the socket up at each event and does not hold `ready`, so a replaced
    // callback takes effect without a new watch.
    socket.id = m_loop.watch(fd, loopEvents, [state, fd](short ev) {
        auto it = state->sockets.find(fd);
        if (it == state->sockets.end()) {
            return;
        }
        // This copy keeps the function alive if it ends or replaces its own watch while it runs.
        std::shared_ptr<std::function<void(int)>> call = it->second.ready;
        int events = 0;
        if (ev & vf::runloop::RunLoop::Readable) {
            events |= Readable;
        }
        if (ev & vf::runloop::RunLoop::Writable) {
            events |= Writable;
        }
        (*call)(events);
    });
    m_state->sockets[fd] = std::move(socket);
}

// One timer at a time: a new one replaces the old, and a negative time or an empty callback only
// cancels.
void RunLoopEventLoop::setTimer(long ms, std::function<void()> fire)
{
    if (m_state->timer != 0) {
        m_loop.cancelTimer(m_state->timer);
        m_state->timer = 0;
    }
    if (ms < 0 || !fire) {
        return;
    }
    State* state = m_state.get();
    m_state->timer = m_loop.addTimer(std::chrono::milliseconds(ms), [state, fire = std::move(fire)] {
        // Cleared before fire(), which may set the next timer; clearing afterwards would lose its
        // id.
        state->timer = 0; // a one-shot timer: gone once it fires
        fire();
    });
}

void RunLoopEventLoop::post(std::function<void()> fn)
{
    m_loop.post(std::move(fn));
}

// One adapter per thread, bound to the loop that was current at the first call, so transfers that
// use it on one thread share an Engine.
EventLoop& CurrentRunLoopEventLoop()
{
    thread_local RunLoopEventLoop loop(vf::runloop::RunLoop::Current());
    return loop;
}

Result Perform(const Request& request)
{
    // The copy is an rvalue and picks the other overload; passing `request` itself would call this
    // function again.
    return Perform(Request(request));
}

// Blocks until the transfer is over, on a loop of its own rather than the caller's. A failed start
// returns its error and text in the Result without a pass of the loop.
Result Perform(Request&& request)
{
    vf::runloop::RunLoop loop;
    RunLoopEventLoop events(loop);
    Result result;
    bool done = false;
    Transfer::Callbacks callbacks;
    callbacks.done = [&](Result&& r) {
        result = std::move(r);
        done = true;
        loop.stop();
    };
    // Declared after the loop, the adapter and the locals the callback refers to, so it is
    // destroyed first and its cancel() can still reach them.
    Transfer transfer(events, std::move(request), std::move(callbacks));
    int error = 0;
    std::string reason;
    if (!transfer.start(error, reason)) {
        result.error = error;
        result.errorText = reason;
        return result;
    }
    // `done` alone decides, so a pass that ends without a result is followed by another.
    while (!done) {
        loop.runOnce(std::chrono::milliseconds(1000));
    }
    return result;
}

} // namespace vf::http
