// orris_bench: the cost of each page call of the account object next to the cryptography under it.
//
// The benchmark plays the host (it writes the encrypted sync and key-pair regions in-process) and
// the browser (one V8 page on this thread with the account object bound). Page script calls the
// account object's functions through the whole bridge; each figure is set beside its floors: a raw
// OpenSSL signature with the same key over an input of the same length, and a minimal native
// function of the same page that does the same work without the library. With Node given, its
// crypto.sign, WebCrypto and jose's SignJWT run beside them as peers. Every token, signature, JWK
// and PKCE pair that a measured call, floor or peer produced is checked afterwards; one that does
// not verify makes the run fail. A closing table gives the ratios and whether each goal is met; a
// missed goal does not fail the run.
//
// Its own options are listed in kUsage (orris_bench --help); the rest go to Google Benchmark.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/sha.h>
#include <QStringList>
#ifdef _WIN32
// Without wincrypt.h, whose X509_NAME macro breaks OpenSSL's headers (MinGW's C++ library already
// keeps min and max out).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include "benchhost.h"
#include "benchpage.h"
#include "common/wipebytes.h"
#include "crypto/kecdsacrypto.h"
#include "goaltable.h"
#include "keyreads.h"
#include "nativefloor.h"
#include "nodepeers.h"
#include "outputcheck.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/storagecontainer.h"

using namespace orrisbench;

namespace {

const char kUri[] = "https://id.example.org/api/v2/oauth/token?client=atelier";
// Login data as a sign-in page sends it: 128 bytes of JSON text.
const char kLoginData[] =
    R"({"account":"someone@example.org","device":"atelier-desktop","nonce":"4f1c9a0b7e2d4c61",)"
    R"("ts":1766400000})";

constexpr double kMs = 1e6;

// What the figures are of, and the goal of each signing call against its native floor. On the
// 32-bit targets (the shipped DLL's, and i386 Linux) the signature costs more and the bridge's
// share less, and both calls hold 1.05x; on amd64 the library's conversion of the whole
// parameter object, where the floor reads two properties, leaves 1.07x and 1.08x.
#if defined(_WIN32)
const char kCommand[] = "scripts/bench.sh --win32";
const char kTarget[] = "32-bit Windows, under Wine";
constexpr double kLoginGoal = 1.05;
constexpr double kPopGoal = 1.05;
#elif defined(__i386__)
const char kCommand[] = "scripts/bench.sh --i386";
const char kTarget[] = "i386 Linux";
constexpr double kLoginGoal = 1.05;
constexpr double kPopGoal = 1.05;
#else
const char kCommand[] = "scripts/bench.sh";
const char kTarget[] = "amd64 Linux";
constexpr double kLoginGoal = 1.07;
constexpr double kPopGoal = 1.08;
#endif

// The independent verifier is Debian's Python, which a Windows program under Wine cannot run
// reliably (as in the tests): there every output is checked in-process only.
#ifdef _WIN32
constexpr bool kPythonVerifier = false;
#else
constexpr bool kPythonVerifier = true;
#endif

struct Bench {
    std::unique_ptr<BenchHost> host;
    std::unique_ptr<BenchPage> page;
    std::unique_ptr<OutputCheck> check;
    std::unique_ptr<NodePeers> peers;
    int signingInputLength = 0;
    QString measuredToken;      // one token of the measured signPopToken calls
    QString measuredSignature;  // one signature of the measured signLoginData calls
    QString peerToken;          // one token of jose's SignJWT
    QStringList problems;
};

Bench& bench() {
    static Bench b;
    return b;
}

enum class Output { Tokens, LoginSignatures, Jwks, PkcePairs, Refusals };

// Checks what the page collected for the calls just measured; a problem fails the benchmark and,
// in the end, the run.
void checkOutputs(benchmark::State* state, const char* what, Output kind, int calls) {
    Bench& b = bench();
    const QStringList lines = b.page->collected();
    QString problem;
    if (const int failed = b.page->failures(); failed != 0) {
        problem = QStringLiteral("%1 calls answered %2").arg(failed).arg(b.page->lastFailure());
    } else {
        switch (kind) {
            case Output::Tokens:
                problem = b.check->tokens(lines, calls);
                if (problem.isEmpty() && !lines.isEmpty()) b.measuredToken = lines.last();
                break;
            case Output::LoginSignatures:
                problem = b.check->loginSignatures(lines, calls);
                if (problem.isEmpty() && !lines.isEmpty()) b.measuredSignature = lines.last();
                break;
            case Output::Jwks:
                problem = b.check->jwks(lines, calls);
                break;
            case Output::PkcePairs:
                problem = b.check->pkcePairs(lines, calls);
                break;
            case Output::Refusals:
                if (lines.size() != calls) {
                    problem =
                        QStringLiteral("%1 refusals for %2 calls").arg(lines.size()).arg(calls);
                }
                break;
        }
    }
    b.page->clearCollected();
    if (problem.isEmpty()) return;
    const QString text = QString::fromUtf8(what) + QStringLiteral(": ") + problem;
    b.problems << text;
    std::fprintf(stderr, "FAILED CHECK: %s\n", text.toUtf8().constData());
    if (state) state->SkipWithError("outputs did not verify");
}

// Page script makes `batch` calls per step, through the account object and the whole bridge.
void pageCalls(benchmark::State& state, const char* function, int batch, Output kind) {
    Bench& b = bench();
    b.page->prepare(function);
    b.page->clearCollected();
    int calls = 0;
    while (state.KeepRunningBatch(batch)) {
        b.page->batch(function, batch);
        calls += batch;
    }
    checkOutputs(&state, function, kind, calls);
}

// The first call of a new account object: a new handler, whose engine is made and initialised
// (key-pair region read, PEM decryption, JWK) by this call. Only the call itself is timed.
void firstCalls(benchmark::State& state, const char* function, Output kind) {
    Bench& b = bench();
    b.page->clearCollected();
    int calls = 0;
    for (auto _ : state) {
        b.page->newAccountObject();
        const auto start = std::chrono::steady_clock::now();
        b.page->batch(function, 1);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ++calls;
    }
    checkOutputs(&state, function, kind, calls);
}

// What a peer made; each batch's last output is checked.
enum class PeerOutput { PopInputSignature, LoginSignature, Token };

void problem(benchmark::State& state, const QString& text) {
    bench().problems << text;
    std::fprintf(stderr, "FAILED CHECK: %s\n", text.toUtf8().constData());
    state.SkipWithError("outputs did not verify");
}

// A peer in Node: each step is one batch that Node times itself.
void peerCalls(benchmark::State& state, const char* op, int batch, PeerOutput kind) {
    Bench& b = bench();
    QStringList samples;
    while (state.KeepRunningBatch(batch)) {
        const NodePeers::Batch r = b.peers->run(op, batch);
        if (!r.error.isEmpty()) {
            problem(state, QString::fromLatin1(op) + QStringLiteral(": ") + r.error);
            return;
        }
        state.SetIterationTime(r.ns / 1e9);
        samples << r.sample;
    }
    const QByteArray popInput(b.signingInputLength, 'e');
    for (const QString& sample : samples) {
        QString p;
        switch (kind) {
            case PeerOutput::PopInputSignature:
                p = b.check->rawSignature(popInput, sample.toLatin1());
                break;
            case PeerOutput::LoginSignature:
                p = b.check->loginSignatures({sample}, 1);
                break;
            case PeerOutput::Token:
                p = b.check->tokens({sample}, 1);
                if (p.isEmpty()) b.peerToken = sample;
                break;
        }
        if (!p.isEmpty()) {
            problem(state, QString::fromLatin1(op) + QStringLiteral(": ") + p);
            return;
        }
    }
}

// The floor: one ECDSA P-256 signature over SHA-256 of `length` bytes, straight through OpenSSL's
// cheapest calls (the low-level digest, ECDSA_do_sign on the EC_KEY) with the host's key.
void rawSign(benchmark::State& state, const int* length) {
    const QByteArray input(*length, 'e');
    EC_KEY* key = bench().host->signingKey();
    for (auto _ : state) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256_CTX ctx;
        const bool hashed =
            SHA256_Init(&ctx) == 1 &&
            SHA256_Update(&ctx, input.constData(), static_cast<size_t>(input.size())) == 1 &&
            SHA256_Final(digest, &ctx) == 1;
        orriscore::EcdsaSigPtr sig(hashed ? ECDSA_do_sign(digest, sizeof digest, key) : nullptr);
        if (!sig) {
            state.SkipWithError("raw ECDSA sign failed");
            break;
        }
        benchmark::DoNotOptimize(sig.get());
    }
}

// The layer between: the library's ES256 engine signing the login data, with no page around it.
void engineSign(benchmark::State& state) {
    orriscore::KECDSACrypto engine;
    QByteArray passphrase = orriscore::keyPassphrase();
    const bool ready = engine.init(storageContainer(), passphrase);
    orriscore::wipeBytes(passphrase);
    if (!ready) {
        state.SkipWithError("the engine cannot read the key pair");
        return;
    }
    const QByteArray data(kLoginData);
    QByteArray signature;
    for (auto _ : state) {
        if (!engine.sign(data, signature)) {
            state.SkipWithError("engine sign failed");
            break;
        }
        benchmark::DoNotOptimize(signature.data());
    }
    const QString problem = bench().check->loginSignatures({QString::fromLatin1(signature)}, 1);
    if (!problem.isEmpty()) {
        bench().problems << QStringLiteral("engine/sign_login_data: ") + problem;
        state.SkipWithError("engine signature does not verify");
    }
}

int loginDataLength = static_cast<int>(std::strlen(kLoginData));

void registerBenchmarks() {
    using benchmark::RegisterBenchmark;
    // Run times come from --benchmark_min_time (scripts/bench.sh sets them).
    auto common = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMicrosecond)->UseRealTime();
    };
    common(RegisterBenchmark("floor/raw_sign_pop_input", rawSign, &bench().signingInputLength));
    common(RegisterBenchmark("floor/native_signPopToken", pageCalls, "nativePopBatch", 8,
                             Output::Tokens));
    common(RegisterBenchmark("page/signPopToken", pageCalls, "popBatch", 8, Output::Tokens));
    common(RegisterBenchmark("floor/raw_sign_login_data", rawSign, &loginDataLength));
    common(RegisterBenchmark("floor/native_signLoginData", pageCalls, "nativeLoginBatch", 8,
                             Output::LoginSignatures));
    common(RegisterBenchmark("engine/sign_login_data", engineSign));
    common(RegisterBenchmark("page/signLoginData", pageCalls, "loginBatch", 8,
                             Output::LoginSignatures));
    if (bench().peers) {
        auto peer = [](const char* name, const char* op, int batch, PeerOutput kind) {
            RegisterBenchmark(name, peerCalls, op, batch, kind)
                ->Unit(benchmark::kMicrosecond)
                ->UseManualTime();
        };
        peer("peer/node_crypto_sign_pop_input", "cryptoSignPop", 64, PeerOutput::PopInputSignature);
        peer("peer/node_crypto_sign_login_data", "cryptoSignLogin", 64, PeerOutput::LoginSignature);
        peer("peer/webcrypto_sign_pop_input", "webCryptoSignPop", 32,
             PeerOutput::PopInputSignature);
        peer("peer/jose_SignJWT", "joseSignJwt", 32, PeerOutput::Token);
    }
    common(RegisterBenchmark("page/getJwkPublicKeyStr", pageCalls, "jwkBatch", 64, Output::Jwks));
    common(
        RegisterBenchmark("page/generatePKCEParam", pageCalls, "pkceBatch", 64, Output::PkcePairs));
    RegisterBenchmark("page/first_call/getJwkPublicKeyStr", firstCalls, "jwkBatch", Output::Jwks)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    RegisterBenchmark("page/first_call/signPopToken", firstCalls, "popBatch", Output::Tokens)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    common(RegisterBenchmark("page/refused_wrong_kwtid", pageCalls, "refusedBatch", 8,
                             Output::Refusals));
    common(RegisterBenchmark("page/params_1000_properties", pageCalls, "wide1000Batch", 4,
                             Output::Jwks));
    common(RegisterBenchmark("page/params_nested_100_deep", pageCalls, "deep100Batch", 16,
                             Output::Jwks));
    common(RegisterBenchmark("page/params_100000_properties", pageCalls, "wide100000Batch", 1,
                             Output::Jwks));
    registerKeyReadBenchmarks();
}

#ifdef _WIN32
// The working set: Windows' resident figure (Wine keeps it as Linux keeps RSS).
long residentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.WorkingSetSize);
}

// Bytes the C runtime's heap hands out now, by a walk over its blocks (a few times a run).
double heapInUse() {
    _HEAPINFO block{};
    double used = 0;
    int status;
    while ((status = _heapwalk(&block)) == _HEAPOK) {
        if (block._useflag == _USEDENTRY) used += static_cast<double>(block._size);
    }
    return status == _HEAPEND ? used : -1;
}
#else
long residentBytes() {
    long size = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Bytes the C and C++ heap hands out now: where a leak of the library's own objects would show
// without the page-level noise of V8's heap in the resident figure.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}
#endif

struct MemoryFigures {
    long callsPerRun = 0;
    long afterWarmUp = 0;
    std::vector<double> growth;      // resident bytes, one per run
    std::vector<double> heapGrowth;  // heapInUse(), one per run
    long atEnd = 0;
    long peak = 0;
};

// A page's mix of calls (signPopToken, getJwkPublicKeyStr, generatePKCEParam, refused calls) in
// chunks; a new account object every chunk. After a warm-up, `runs` runs of `calls` calls one after
// another; each run's growth is resident memory at its end against its start, both after a full
// collection.
MemoryFigures memoryRuns(long calls, int runs) {
    Bench& b = bench();
    constexpr int kChunk = 10000;
    const long warmUp = std::min<long>(calls / 10, 100000);
    MemoryFigures m;
    m.callsPerRun = calls;
    b.page->clearCollected();
    auto runChunks = [&](long count) {
        for (long done = 0; done < count;) {
            const int n = static_cast<int>(std::min<long>(kChunk, count - done));
            b.page->newAccountObject();
            b.page->batch("mixedBatch", n);
            done += n;
            m.peak = std::max(m.peak, residentBytes());
        }
    };
    runChunks(warmUp);
    b.page->collectGarbage();
    m.afterWarmUp = residentBytes();
    m.peak = m.afterWarmUp;
    long start = m.afterWarmUp;
    double heapStart = heapInUse();
    for (int i = 0; i < runs; ++i) {
        runChunks(calls);
        b.page->collectGarbage();
        m.atEnd = residentBytes();
        const double heap = heapInUse();
        m.growth.push_back(static_cast<double>(m.atEnd - start));
        // A heap that cannot be read shows as nan, not as no growth.
        m.heapGrowth.push_back(heap < 0 || heapStart < 0 ? std::nan("") : heap - heapStart);
        start = m.atEnd;
        heapStart = heap;
    }
    if (const int failed = b.page->failures(); failed != 0) {
        b.problems << QStringLiteral("memory run: %1 calls answered %2")
                          .arg(failed)
                          .arg(b.page->lastFailure());
    }
    return m;
}

// Every kind of call a few times, for valgrind: the benchmarks' paths without their repetitions.
void leakCheckRun() {
    Bench& b = bench();
    struct Step {
        const char* function;
        int calls;
        Output kind;
    };
    const Step steps[] = {
        {"popBatch", 20, Output::Tokens},       {"loginBatch", 20, Output::LoginSignatures},
        {"jwkBatch", 20, Output::Jwks},         {"pkceBatch", 20, Output::PkcePairs},
        {"refusedBatch", 10, Output::Refusals}, {"wide1000Batch", 3, Output::Jwks},
        {"deep100Batch", 3, Output::Jwks},
    };
    for (const Step& s : steps) {
        b.page->batch(s.function, s.calls);
        checkOutputs(nullptr, s.function, s.kind, s.calls);
    }
    for (int i = 0; i < 5; ++i) {
        b.page->newAccountObject();
        b.page->batch("popBatch", 1);
        checkOutputs(nullptr, "first call", Output::Tokens, 1);
    }
    b.page->batch("mixedBatch", 2000);
    checkOutputs(nullptr, "mixedBatch", Output::Refusals, 0);
}

// Splits off this program's own options; the rest stay for Google Benchmark.
struct Options {
    long memoryCalls = 1000000;
    int memoryRuns = 3;
    QString node;
    QString jose;
    QString markdown;
    bool leakCheck = false;
};

Options takeOptions(int& argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* option) -> const char* {
            const size_t n = std::strlen(option);
            return arg.compare(0, n, option) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--orris-memory-calls=")) {
            o.memoryCalls = std::stol(v);
        } else if (const char* v = value("--orris-memory-runs=")) {
            o.memoryRuns = std::stoi(v);
        } else if (const char* v = value("--orris-node=")) {
            o.node = QString::fromLocal8Bit(v);
        } else if (const char* v = value("--orris-jose=")) {
            o.jose = QString::fromLocal8Bit(v);
        } else if (const char* v = value("--orris-markdown=")) {
            o.markdown = QString::fromLocal8Bit(v);
        } else if (arg == "--orris-leak-check") {
            o.leakCheck = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return o;
}

// r || s of a raw OpenSSL signature in Base64url, as the library writes signatures.
QByteArray rawSignatureText(const QByteArray& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()),
           static_cast<size_t>(data.size()), digest);
    orriscore::EcdsaSigPtr sig(ECDSA_do_sign(digest, sizeof digest, bench().host->signingKey()));
    if (!sig) return {};
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    QByteArray raw(64, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_bn2binpad(r, bytes, 32) != 32 || BN_bn2binpad(s, bytes + 32, 32) != 32) return {};
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The machine the figures come from: CPU model, cores, load, OpenSSL.
#ifdef _WIN32
// The build machine's files, as Wine shows them on its Z: drive (absent on Windows itself).
const char kCpuInfo[] = "Z:\\proc\\cpuinfo";
const char kLoadAverage[] = "Z:\\proc\\loadavg";
long onlineCores() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<long>(info.dwNumberOfProcessors);
}
#else
const char kCpuInfo[] = "/proc/cpuinfo";
const char kLoadAverage[] = "/proc/loadavg";
long onlineCores() { return sysconf(_SC_NPROCESSORS_ONLN); }
#endif

// Which tool made the figures, and when: a figure copied into the docs names both.
std::string runLine() {
    const std::time_t now = std::time(nullptr);
    char when[32] = "unknown time";
    if (const std::tm* utc = std::gmtime(&now)) {
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", utc);
    }
    return std::string("run: orris_bench (") + kCommand + "), " + when;
}

std::string machineLine() {
    std::string model = "unknown CPU";
    if (FILE* f = std::fopen(kCpuInfo, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "model name", 10) != 0) continue;
            if (const char* colon = std::strchr(line, ':')) {
                model = colon + 2;
                if (!model.empty() && model.back() == '\n') model.pop_back();
            }
            break;
        }
        std::fclose(f);
    }
    double load[3] = {-1, -1, -1};
    if (FILE* f = std::fopen(kLoadAverage, "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) {
            load[0] = load[1] = load[2] = -1;
        }
        std::fclose(f);
    }
    // OpenSSL 1.1 lists its assembler modules among its flags (SHA256_ASM, ...); 3.0 does not.
    const char* assembly = "";
#if OPENSSL_VERSION_NUMBER < 0x30000000L
    assembly = std::strstr(OpenSSL_version(OPENSSL_CFLAGS), "_ASM") ? ", with its assembly"
                                                                    : ", without assembly";
#endif
    char text[400];
    std::snprintf(text, sizeof text,
                  "machine: %s, %ld cores, load %.2f %.2f %.2f at the end; %s%s; %s", model.c_str(),
                  onlineCores(), load[0], load[1], load[2], OpenSSL_version(OPENSSL_VERSION),
                  assembly, kTarget);
    return text;
}

// Host regions, the page, the JWK the page is given and the checks built on it.
bool setUp() {
    Bench& b = bench();
    QString error;
    b.host = BenchHost::create(&error);
    if (!b.host) {
        std::fprintf(stderr, "host set-up failed: %s\n", error.toUtf8().constData());
        return false;
    }
    b.page = std::make_unique<BenchPage>(b.host->kwtId(), QString::fromUtf8(kUri),
                                         QString::fromUtf8(kLoginData));
    if (!b.page->bindNative(new NativeSigner(b.host->signingKey(), b.host->kwtId().toStdString(),
                                             b.host->challenge().toStdString()))) {
        std::fprintf(stderr, "set-up: cannot bind the native floor\n");
        return false;
    }
    b.page->clearCollected();
    b.page->batch("jwkBatch", 1);
    const QStringList jwk = b.page->collected();
    b.page->batch("popBatch", 1);
    const QStringList token = b.page->collected();
    b.page->clearCollected();
    if (jwk.size() != 1 || jwk[0].size() != 168 || token.size() != 2) {
        std::fprintf(stderr, "set-up: the page got no JWK or token (%s)\n",
                     b.page->lastFailure().toUtf8().constData());
        return false;
    }
    b.check = std::make_unique<OutputCheck>(jwk[0], QByteArray(kLoginData));
    if (!b.check->ready()) {
        std::fprintf(stderr, "set-up: the verifying engine cannot read the key pair\n");
        return false;
    }
    b.signingInputLength = token[1].lastIndexOf(QLatin1Char('.'));
    const QByteArray sample(b.signingInputLength, 'e');
    const QString same = b.check->rawSignature(sample, rawSignatureText(sample));
    if (!same.isEmpty()) {
        std::fprintf(stderr, "set-up: %s\n", same.toUtf8().constData());
        return false;
    }
    return true;
}

// The Node peers, when Node is given; without them the run goes on and their rows say "not run".
void startPeers(const Options& options) {
    if (options.node.isEmpty()) return;
    Bench& b = bench();
    NodePeers::Inputs inputs;
    inputs.key = b.host->signingKey();
    inputs.popInputLength = b.signingInputLength;
    inputs.loginData = QByteArray(kLoginData);
    inputs.cv = b.host->challenge();
    inputs.uri = QString::fromUtf8(kUri);
    QString error;
    b.peers = NodePeers::start(options.node, options.jose, inputs, &error);
    if (!b.peers) {
        std::fprintf(stderr, "peers: not run (%s)\n", error.toUtf8().constData());
    }
}

void tearDown() {
    Bench& b = bench();
    b.peers.reset();
    b.check.reset();
    b.page.reset();
    b.host.reset();
}

}  // namespace

const char kUsage[] =
    "Usage: orris_bench [--orris-OPTION...] [GOOGLE_BENCHMARK_OPTION...]\n"
    "Page calls of the account object beside their native floors and peers, ending in a table of\n"
    "ratios and goals (scripts/bench.sh builds and runs it). Own options:\n"
    "  --orris-memory-calls=N  page calls of each resident-memory run (default 1000000; 0 skips)\n"
    "  --orris-memory-runs=N   resident-memory runs one after another (default 3)\n"
    "  --orris-node=PATH       Node, for the peers (none: the peers are not run)\n"
    "  --orris-jose=FOLDER     where npm ci installed bench/peers\n"
    "  --orris-markdown=FILE   also writes the closing table there as Markdown\n"
    "  --orris-leak-check      no benchmarks: a short run of every kind of call, then a full\n"
    "                          teardown, for valgrind's leak check\n"
    "Exit status: 0 when every output verified, 1 when one did not, 2 for a bad command line or\n"
    "a set-up that failed. Google Benchmark's options follow.\n\n";

int main(int argc, char** argv) {
    // --help before any set-up; Google Benchmark then prints its own options and exits with 0.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            std::fflush(stdout);
            benchmark::Initialize(&argc, argv);
            return 0;
        }
    }
    const Options options = takeOptions(argc, argv);
    if (!setUp()) {
        tearDown();
        return 2;
    }
    Bench& b = bench();

    if (options.leakCheck) {
        leakCheckRun();
        const bool sound = b.problems.isEmpty();
        tearDown();
        std::printf("leak-check run: %s\n", sound ? "all outputs verified" : "FAILED");
        return sound ? 0 : 1;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        tearDown();
        return 2;
    }
    startPeers(options);
    registerBenchmarks();
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    // One measured token and one measured signature through the independent verifier as well, and
    // one token of jose's.
    for (const QString& token : {b.measuredToken, b.peerToken}) {
        if (token.isEmpty() || !kPythonVerifier) continue;
        if (QString p = b.check->pythonToken(token); !p.isEmpty()) b.problems << p;
    }
    if (!b.measuredSignature.isEmpty() && kPythonVerifier) {
        if (QString p = b.check->pythonSignature(b.measuredSignature); !p.isEmpty()) {
            b.problems << p;
        }
    }

    MemoryFigures memory;
    if (options.memoryCalls > 0 && options.memoryRuns > 0) {
        memory = memoryRuns(options.memoryCalls, options.memoryRuns);
    }

    GoalTable table;
    auto median = [&](const char* name) { return recorder.medianNs(name); };
    const double pop = median("page/signPopToken");
    const double login = median("page/signLoginData");
    table.ratio("signLoginData / its native floor", login, median("floor/native_signLoginData"),
                kLoginGoal);
    table.ratio("signPopToken / its native floor", pop, median("floor/native_signPopToken"),
                kPopGoal);
    table.ratio("signLoginData / raw ECDSA sign", login, median("floor/raw_sign_login_data"));
    table.ratio("signPopToken / raw ECDSA sign", pop, median("floor/raw_sign_pop_input"));
    table.ratio("  native floor of signLoginData / raw ECDSA sign",
                median("floor/native_signLoginData"), median("floor/raw_sign_login_data"));
    table.ratio("  native floor of signPopToken / raw ECDSA sign",
                median("floor/native_signPopToken"), median("floor/raw_sign_pop_input"));
    table.ratio("  the engine's sign alone / raw ECDSA sign", median("engine/sign_login_data"),
                median("floor/raw_sign_login_data"));
    table.ratio("signPopToken / jose SignJWT (Node)", pop, median("peer/jose_SignJWT"), 0.30);
    table.ratio("signPopToken / WebCrypto subtle.sign, awaited (Node)", pop,
                median("peer/webcrypto_sign_pop_input"), 0.35);
    table.ratio("signPopToken / crypto.sign, P1363 (Node)", pop,
                median("peer/node_crypto_sign_pop_input"), 1.00);
    table.ratio("signLoginData / crypto.sign, P1363 (Node)", login,
                median("peer/node_crypto_sign_login_data"), 0.95);
    table.figure("getJwkPublicKeyStr from page script", median("page/getJwkPublicKeyStr"));
    table.figure("generatePKCEParam from page script", median("page/generatePKCEParam"));
    table.extra("first call of a new account: getJwkPublicKeyStr",
                median("page/first_call/getJwkPublicKeyStr"), median("page/getJwkPublicKeyStr"),
                1 * kMs);
    table.ratio("first call of a new account: signPopToken / warm",
                median("page/first_call/signPopToken"), pop, 6.0);
    table.limit("refused call, wrong kwtid (one region reload)", median("page/refused_wrong_kwtid"),
                3 * kMs);
    table.limit("parameter object of 1,000 properties", median("page/params_1000_properties"),
                3 * kMs);
    table.limit("parameter object nested 100 deep", median("page/params_nested_100_deep"), 3 * kMs);
    // Far past the conversion budget. No goal: the script API lists every name before the budget
    // can act, a cost that grows with what the page itself spent building the object.
    table.figure("parameter object of 100,000 properties (past the budget)",
                 median("page/params_100000_properties"));
    addKeyReadRows(table, median);
    if (!memory.growth.empty()) {
        table.memory(QStringLiteral("resident memory, %1 runs of %2 page calls after warm-up")
                         .arg(memory.growth.size())
                         .arg(memory.callsPerRun)
                         .toStdString(),
                     memory.growth, 1024.0 * 1024.0);
    }
    table.note(runLine());
    table.note(machineLine());
    if (b.peers) table.note("peers: " + b.peers->versions().toStdString());
    if (!memory.growth.empty()) {
        std::string heap;
        for (double g : memory.heapGrowth) {
            char run[32];
            std::snprintf(run, sizeof run, "%s%+.1f", heap.empty() ? "" : ", ", g / 1024);
            heap += run;
        }
        char line[240];
        std::snprintf(
            line, sizeof line,
            "memory: resident %.1f MiB after warm-up, %.1f MiB at the end, peak %.1f MiB; "
            "malloc'd bytes in use over each run %s KiB",
            memory.afterWarmUp / 1048576.0, memory.atEnd / 1048576.0, memory.peak / 1048576.0,
            heap.c_str());
        table.note(line);
    }
    const int reps = recorder.repetitions("page/signPopToken");
    const std::string title =
        "orrisauth page calls beside their floors and peers (median real time of " +
        std::to_string(reps) + " repetitions)";
    table.print(title);
    if (!options.markdown.isEmpty() && !table.writeMarkdown(options.markdown.toStdString())) {
        std::fprintf(stderr, "cannot write %s\n", options.markdown.toLocal8Bit().constData());
    }

    const bool sound = b.problems.isEmpty();
    tearDown();
    if (!sound) {
        std::fprintf(stderr, "\nTHE MEASURED OUTPUTS DID NOT VERIFY:\n");
        for (const QString& p : b.problems) std::fprintf(stderr, "  %s\n", p.toUtf8().constData());
        return 1;
    }
    std::printf("all measured tokens, signatures, JWKs and PKCE pairs verified (%s)\n",
                kPythonVerifier ? "in-process and with verify_es256.py" : "in-process");
    return 0;
}
