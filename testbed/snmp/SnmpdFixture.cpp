#include "testbed/snmp/SnmpdFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "testbed/snmp/SnmpBer.h"

#ifndef VF_SNMP_TESTBED_DIR
#error "VF_SNMP_TESTBED_DIR must name the folder of snmpd.conf.in"
#endif

extern char** environ;

namespace VfTestbed {

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

uint64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

int BindUdp(int family, unsigned short port, unsigned short* bound)
{
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        sin6->sin6_addr = in6addr_loopback;
        len = sizeof(sockaddr_in6);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        close(fd);
        return -1;
    }
    if (bound) {
        len = sizeof ss;
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        *bound = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    return fd;
}

}  // namespace

std::string MakeTempDir(const std::string& prefix)
{
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return std::string();
    return std::string(buf.data());
}

void RemoveTree(const std::string& path)
{
    if (path.empty() || path == "/") return;
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

unsigned short PickFreeUdpPort(bool ipv6)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        unsigned short port = 0;
        int fd4 = BindUdp(AF_INET, 0, &port);
        if (fd4 < 0) return 0;
        if (port < 1024) {  // never a privileged port
            close(fd4);
            continue;
        }
        int fd6 = ipv6 ? BindUdp(AF_INET6, port, nullptr) : -1;
        close(fd4);
        if (!ipv6) return port;
        if (fd6 >= 0) {
            close(fd6);
            return port;
        }
    }
    return 0;
}

SnmpdFixture::SnmpdFixture(SnmpdOptions options) : m_options(std::move(options)) {}

SnmpdFixture::~SnmpdFixture()
{
    stop();
    RemoveTree(m_workDir);
}

std::string SnmpdFixture::logText() const
{
    return ReadFile(m_workDir + "/snmpd.log");
}

bool SnmpdFixture::start(std::string* error)
{
    std::string err;
    if (m_pid > 0) return true;
    if (m_workDir.empty()) {
        m_workDir = MakeTempDir("vf-snmpd-");
        if (m_workDir.empty()) {
            if (error) *error = "cannot create a temporary folder";
            return false;
        }
        mkdir((m_workDir + "/persist").c_str(), 0700);
    }
    if (m_options.port == 161 && m_options.netns.empty()) {
        if (error) *error = "port 161 is only used inside a network namespace";
        return false;
    }
    if (m_options.port != 0) {
        if (startOnce(m_options.port, err)) return true;
        if (error) *error = err + "\n" + logText();
        return false;
    }
    // A port can be taken between the choice and snmpd's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        unsigned short port = PickFreeUdpPort(m_options.ipv6);
        if (port == 0) {
            err = "no free UDP port";
            continue;
        }
        if (startOnce(port, err)) return true;
    }
    if (error) *error = err + "\n" + logText();
    return false;
}

bool SnmpdFixture::startOnce(unsigned short port, std::string& error)
{
    const std::string dir = VF_SNMP_TESTBED_DIR;
    std::string conf = ReadFile(dir + "/snmpd.conf.in");
    std::string pass = ReadFile(dir + "/pass.sh");
    if (conf.empty() || pass.empty()) {
        error = "cannot read the fixture files in " + dir;
        return false;
    }
    std::string address = m_options.agentAddress;
    if (address.empty()) {
        address = "udp:127.0.0.1:" + std::to_string(port);
        if (m_options.ipv6) address += ",udp6:[::1]:" + std::to_string(port);
    }
    ReplaceAll(conf, "@AGENTADDRESS@", address);
    ReplaceAll(conf, "@SYSNAME@", m_options.sysName);
    ReplaceAll(conf, "@ENGINE@", m_options.engineLine);
    ReplaceAll(conf, "@EXTRA@", m_options.extraConfig);
    ReplaceAll(conf, "@WORKDIR@", m_workDir);
    const std::string confPath = m_workDir + "/snmpd.conf";
    if (!WriteFile(confPath, conf) || !WriteFile(m_workDir + "/pass.sh", pass)) {
        error = "cannot write the agent's configuration";
        return false;
    }
    const std::string logPath = m_workDir + "/snmpd.log";
    const std::string pidPath = m_workDir + "/snmpd.pid";
    unlink(logPath.c_str());

    std::vector<std::string> args;
    if (!m_options.netns.empty()) {
        args = {"/usr/sbin/ip", "netns", "exec", m_options.netns};  // execs snmpd: the pid is the agent's
    }
    std::vector<std::string> agentArgs = {"/usr/sbin/snmpd", "-f", "-C", "-c", confPath, "-Lf", logPath, "-p", pidPath,
                                     "-I", "-smux,interfaces,ifTable,ifXTable"};
    args.insert(args.end(), agentArgs.begin(), agentArgs.end());
    std::vector<std::string> env = {"MIBS=", "SNMP_PERSISTENT_DIR=" + m_workDir + "/persist",
                                    "SNMPCONFPATH=" + m_workDir, "HOME=" + m_workDir,
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = std::string("cannot start snmpd: ") + strerror(rc);
        return false;
    }
    m_pid = pid;
    m_port = port;
    if (waitReady(10000)) return true;
    error = "snmpd did not answer on port " + std::to_string(port);
    stop();
    return false;
}

bool SnmpdFixture::waitReady(unsigned timeoutMs)
{
    if (!m_options.netns.empty()) {
        return waitReadyInNamespace(timeoutMs);
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Bytes probe = BuildCommunityGet(1, "tundra", 4242, {{1, 3, 6, 1, 2, 1, 1, 5, 0}});
    const uint64_t deadline = NowMs() + timeoutMs;
    bool ready = false;
    while (!ready && NowMs() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {  // the agent gave up (port taken, bad config)
            m_pid = -1;
            break;
        }
        sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            uint8_t buf[1500];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            ready = n > 0;
        }
    }
    close(fd);
    return ready;
}

// The probe has to run inside the namespace: ask net-snmp's snmpget there.
bool SnmpdFixture::waitReadyInNamespace(unsigned timeoutMs)
{
    const uint64_t deadline = NowMs() + timeoutMs;
    const std::string target = "udp:" + m_options.probeAddress + ":" + std::to_string(m_port);
    std::vector<std::string> args = {"/usr/sbin/ip", "netns", "exec", m_options.netns, "/usr/bin/snmpget",
                                     "-v2c", "-c", "tundra", "-r", "0", "-t", "0.2", target, "1.3.6.1.2.1.1.5.0"};
    std::vector<std::string> env = {"MIBS=", "SNMP_PERSISTENT_DIR=" + m_workDir + "/probe",
                                    "SNMPCONFPATH=" + m_workDir + "/probe", "HOME=" + m_workDir + "/probe"};
    mkdir((m_workDir + "/probe").c_str(), 0700);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    while (NowMs() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t probe = -1;
        int rc = posix_spawn(&probe, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return false;
        waitpid(probe, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        usleep(100000);
    }
    return false;
}

void SnmpdFixture::stop()
{
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    const uint64_t deadline = NowMs() + 3000;
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (NowMs() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    m_pid = -1;
}

ClientEnvironment::ClientEnvironment()
{
    m_dir = MakeTempDir("vf-snmpclient-");
    static const char* names[3] = {"SNMP_PERSISTENT_DIR", "SNMPCONFPATH", "HOME"};
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(names[i]);
        m_had[i] = v != nullptr;
        if (v) m_saved[i] = v;
        setenv(names[i], m_dir.c_str(), 1);
    }
}

ClientEnvironment::~ClientEnvironment()
{
    static const char* names[3] = {"SNMP_PERSISTENT_DIR", "SNMPCONFPATH", "HOME"};
    for (int i = 0; i < 3; ++i) {
        if (m_had[i]) {
            setenv(names[i], m_saved[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
    RemoveTree(m_dir);
}

SilentUdpPeer::SilentUdpPeer(bool ipv6)
{
    m_fd = BindUdp(ipv6 ? AF_INET6 : AF_INET, 0, &m_port);
}

SilentUdpPeer::~SilentUdpPeer()
{
    if (m_fd >= 0) close(m_fd);
}

unsigned SilentUdpPeer::drain()
{
    unsigned n = 0;
    uint8_t buf[2048];
    while (m_fd >= 0 && recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
    return n;
}

bool SilentUdpPeer::waitReadable(unsigned timeoutMs)
{
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeoutMs)) == 1;
}

}  // namespace VfTestbed
