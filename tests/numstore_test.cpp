// The store of the data file's numbers against read_reals, the record reader
// it stands in for: record after record, over several loads with different
// record lengths, the same statuses and the same buffer, for any number of
// threads and any chunk size.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/files.h"
#include "tests/support.h"
#include "text/freeform.h"
#include "text/numstore.h"

using namespace cox;
using coxtest::TempDir;

namespace {

// Every record read of a run of loads (one record length n per load, the
// buffer kept from load to load as DREC is): its status and the buffer after it.
struct Reads {
    std::vector<int> status;
    std::vector<std::vector<double>> buf;
    std::vector<std::vector<int>> shape;  // of each record read well: lines, first, uneven, rest
};

std::vector<int> shape_of(const RecordShape& s) { return {s.lines, s.first, s.uneven, s.rest}; }

Reads oracle_reads(const std::string& path, const std::vector<int>& loads, int maxvar) {
    Reads r;
    Reader in;
    EXPECT_TRUE(in.open(path));
    std::vector<double> buf(std::size_t(maxvar), -1.25);
    for (int n : loads) {
        EXPECT_TRUE(in.rewind());
        int s;
        RecordShape shape;
        do {
            s = read_reals(in, buf.data(), n, &shape, maxvar);
            r.status.push_back(s);
            r.buf.push_back(buf);
            if (s == RD_OK) r.shape.push_back(shape_of(shape));
        } while (s == RD_OK);
    }
    return r;
}

Reads store_reads(const NumberStore& st, const std::vector<int>& loads, int maxvar) {
    Reads r;
    std::vector<double> buf(std::size_t(maxvar), -1.25);
    for (int n : loads) {
        RecordCursor c(st);
        int s;
        do {
            s = c.next(buf.data(), n);
            r.status.push_back(s);
            r.buf.push_back(buf);
            if (s == RD_OK) r.shape.push_back(shape_of(c.shape()));
        } while (s == RD_OK);
    }
    return r;
}

// Bitwise, so that -0.0 and 0.0 differ.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::string show(const std::string& text) {
    std::string o;
    for (char c : text) {
        if (c == '\n') o += "\\n";
        else if (c == '\r') o += "\\r";
        else if (c == '\t') o += "\\t";
        else o += c;
    }
    return o;
}

std::string how_text(const StoreBuild& h) {
    return "threads " + std::to_string(h.nthreads) + " chunk " + std::to_string(h.chunk) + " grain " +
           std::to_string(h.grain);
}

// The store built from `path` by `how` reads as read_reals does.
// The lines of each record are compared whole, or (`lines_only`) by their
// number: on a line of more than maxvar values the items the store keeps after
// a record's end can differ by a leading comma that it counts by its pieces.
void expect_store_reads(const std::string& path, const std::string& text, const std::vector<int>& loads, int maxvar,
                        const StoreBuild& how, bool lines_only = false) {
    const Reads want = oracle_reads(path, loads, maxvar);
    Reader in;
    ASSERT_TRUE(in.open(path));
    NumberStore st;
    ASSERT_TRUE(st.build(in, maxvar, how));
    const Reads got = store_reads(st, loads, maxvar);
    std::string loads_text;
    for (int n : loads) loads_text += std::to_string(n) + " ";
    ASSERT_EQ(got.status, want.status) << how_text(how) << ", loads " << loads_text << ", maxvar " << maxvar
                                       << ", text [" << show(text) << "]";
    for (std::size_t i = 0; i < want.buf.size(); ++i)
        ASSERT_TRUE(same_bits(got.buf[i], want.buf[i]))
            << "read " << i << ", " << how_text(how) << ", loads " << loads_text << ", text [" << show(text) << "]";
    // the lines of each record, which the loader's warning reads on either path
    std::vector<std::vector<int>> got_shape = got.shape, want_shape = want.shape;
    if (lines_only)
        for (auto* v : {&got_shape, &want_shape})
            for (std::vector<int>& sh : *v) sh.resize(1);
    ASSERT_EQ(got_shape, want_shape) << how_text(how) << ", loads " << loads_text << ", maxvar " << maxvar
                                     << ", text [" << show(text) << "]";
}

// One thread and one chunk; then pieces of a byte or a few, chunks that end
// inside lines and grow for a longer line, up to every thread of the machine.
const StoreBuild kOneThread{1, std::size_t(16) << 20, std::size_t(64) << 10};
const StoreBuild kSplit[] = {{2, 1, 1}, {3, 7, 1}, {15, 64, 1}, {5, 16, 4}, {4, 3, 2}};

}  // namespace

TEST(NumberStore, AgreesWithReadRealsOnEveryRule) {
    // maxvar 4; each text is read by loads of 1, 2, 3 and 4 numbers in turn and
    // by 4, 1, 3 (a load after a longer one keeps its later columns)
    const char* cases[] = {
        "1 2 3\n4 5 6\n",
        "1,2,3\n4 , 5 ,6\n",
        "1,,3\n,2,\n,,,\n",
        "1 2\n3\n\n   \n4 5 6 7 8\n",
        "\t1 2 3\n1\t2 3\n1 2 3\t\n1 \t,2,3\n",
        "1 2 /\n4 5 6\n/\n1 2/3\n",
        "3*7\n2*,1\n2* 1\n3*\n0*1\n",
        "2*1.5 9\n4*2\n9999999999999*4\n",
        "2**3\n", "3*'a'\n", "'x' 1 2\n", "1'2 3 4\n",
        "1.5D2 -2d-1 3E+2 4e1 +5-1 6+2\n",
        ".5 7. -0 +0 00012.500\n",
        "1.2.3 4 5\n", "e5 1 2\n", ". 1 2\n", "+ 1 2\n", "1e999 2 3\n", "1e-999 2 3\n",
        "T F 1\n", "(1) 2 3\n",
        // a comma opening a line: a null value when the line begins a record,
        // a separator when a record goes on into it after a number ...
        "7\n,8\n,9\n",
        "7 8\n,9,\n,1\n",
        // ... and after r null values; a null value after a pending comma
        "2*\n,5\n3* \n,6 7\n",
        "5,\n,6\n5 ,\n,7\n5,\n\n\n,8\n",
        // the rest of a record's last line is never read, bad tokens included
        "1 2 3 4 x\n5 6 7 8 9 y\n1 2 3 4 5 6 7 8 x\n",
        "1 2 3 4 5 6\n,7\n1 2 3 4 5\n,8\n",
        "1 2 3 x\n",
        "1 2 3 4 5 0*\n1 2 3 4 '\n",
        "1 2 3 4 5*6\n,7 8\n4*\n,9\n",
        // digits: up to 2^27 in one slot, longer ones and trailing zeros
        "134217727 134217728 -134217728.0 0.1234567 0.12345678\n",
        "999999999999999 -0.00000000000001 123456789012.345 1.000000000000\n",
        "0000000000000001.5 1234567890123456 -0.000 5.\n",
        // line ends
        "1 2 3\r\n4 5 6\r\n", "1 2\r\n\r\n3\r\n", "1 2 3\r4\n", "1 2", "1 2 3\n4", "1 2 3 4\r", "", "\n\n", "\r\n \t \r\n",
    };
    TempDir dir;
    const std::string path = (dir / "f.dat").string();
    for (const char* c : cases) {
        coxtest::write_file(path, c);
        for (const auto& loads : {std::vector<int>{1, 2, 3, 4}, std::vector<int>{4, 1, 3}}) {
            expect_store_reads(path, c, loads, 4, kOneThread);
            for (const StoreBuild& how : kSplit) expect_store_reads(path, c, loads, 4, how);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(NumberStore, LongRunsOfNullValuesAndRepeats) {
    // records of thousands of numbers: null runs and repeats beyond any short count
    TempDir dir;
    const std::string path = (dir / "f.dat").string();
    const char* cases[] = {
        "2500*,5\n3000*1.5\n4000*\n1 2 3\n",
        "1 2 2047* 2048* 9\n70000*-2\n2*, 65537*\n,,7\n",
    };
    for (const char* c : cases) {
        coxtest::write_file(path, c);
        for (const StoreBuild& how : {kOneThread, kSplit[2]}) {
            expect_store_reads(path, c, {2600, 3000, 1, 2501, 4097}, 5000, how);
            if (HasFatalFailure()) return;
        }
    }
    // a run of 57344 = 0xE000 null values passed over after a record's end
    coxtest::write_file(path, "1 57344* 4\n2 3\n");
    expect_store_reads(path, "1 57344* 4\n2 3\n", {1, 2, 60000}, 60000, kOneThread);
}

TEST(NumberStore, AgreesWithReadRealsOnRandomText) {
    const char* pieces[] = {"1",     "-2.5",   "3e2",     "1D1",    "+4-1",      ".5",  "7.",  ",",    " ",    "  ",
                            "\t",    "/",      "2*",      "3*1.5",  "0*1",       "'x'", "abc", "\n",   "\n",   "\n",
                            "\n,",   "\n,",    ",\n",     "2*\n",   "1\t2",      "-0",  "1e999", "1e-99", "0.125",
                            "12345678901234567", "2*,",   "\r\n",   "9",         "40.0", "-17", "6.02e23",
                            "123456789", "-98765.4321", "0.00000001", "12.500", "100000000000000", "4*-0.75",
                            "99999999999*2", "\n\n", "\r\n,"};
    TempDir dir;
    const std::string path = (dir / "f.dat").string();
    std::mt19937 g(2024);
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1), len(0, 60), maxvar(1, 7);
    for (int trial = 0; trial < 2000; ++trial) {
        std::string text;
        for (int k = len(g); k > 0; --k) {
            text += pieces[pick(g)];
            if (g() % 3 == 0) text += ' ';
        }
        const int mv = maxvar(g);
        std::vector<int> loads;
        for (int k = 1 + int(g() % 3); k > 0; --k) loads.push_back(1 + int(g() % unsigned(mv)));
        coxtest::write_file(path, text);
        expect_store_reads(path, text, loads, mv, kOneThread, true);
        expect_store_reads(path, text, loads, mv, kSplit[std::size_t(trial) % std::size(kSplit)], true);
        if (HasFatalFailure()) return;
    }
}

TEST(NumberStore, LargeTextOverManyChunksAndThreads) {
    // every line opens with a comma; about half of them end in a number, so the
    // comma's meaning hangs on the line before it across pieces and chunks
    TempDir dir;
    const std::string path = (dir / "f.dat").string();
    std::mt19937 g(99);
    std::string text;
    while (text.size() < (std::size_t(3) << 20)) {
        text += ',';
        for (int k = int(g() % 6); k > 0; --k) {
            text += ' ';
            text += std::to_string(int(g() % 2000) - 1000);
            text += '.';
            text += std::to_string(g() % 100);
        }
        if (g() % 2) text += ',';
        if (g() % 7 == 0) text += "\n   ";
        text += g() % 5 ? "\n" : "\r\n";
    }
    coxtest::write_file(path, text);
    for (const StoreBuild& how : {kOneThread, StoreBuild{15, std::size_t(256) << 10, std::size_t(16) << 10},
                                  StoreBuild{7, std::size_t(1) << 20, std::size_t(1) << 10}}) {
        expect_store_reads(path, "(large)", {3, 1, 6, 2}, 6, how);
        if (HasFatalFailure()) return;
    }
}

// The store's last reader (the last model's load) gives each chunk's numbers
// back once it has passed them: its reads are any reader's, the store shrinks
// as it goes and is empty at the end.
TEST(NumberStore, TheLastReaderGivesItBackAsItGoes) {
    TempDir dir;
    const std::string path = (dir / "f.dat").string();
    std::string text;
    for (int i = 0; i < 30000; ++i)
        text += std::to_string(i) + " 1.5 " + std::to_string(i % 7) + (i % 11 ? "\n" : " 9\n\n");
    coxtest::write_file(path, text);
    const Reads want = oracle_reads(path, {3}, 3);
    for (const StoreBuild& how : {kOneThread, StoreBuild{4, std::size_t(8) << 10, 256}}) {
        Reader in;
        ASSERT_TRUE(in.open(path));
        NumberStore st;
        ASSERT_TRUE(st.build(in, 3, how));
        const std::size_t held = st.bytes();
        st.release_as_read();
        RecordCursor c(st);
        std::vector<double> buf(3, -1.25);
        Reads got;
        std::size_t midway = 0;
        for (int s = RD_OK; s == RD_OK;) {
            s = c.next(buf.data(), 3);
            got.status.push_back(s);
            got.buf.push_back(buf);
            if (got.status.size() == 20000) midway = st.bytes();
        }
        ASSERT_EQ(got.status, want.status) << how_text(how);
        for (std::size_t i = 0; i < want.buf.size(); ++i)
            ASSERT_TRUE(same_bits(got.buf[i], want.buf[i])) << "read " << i << ", " << how_text(how);
        if (how.chunk < text.size()) {
            EXPECT_LT(midway, held) << how_text(how);
        }
        EXPECT_EQ(st.bytes(), 0u) << how_text(how);
        EXPECT_FALSE(st.built());
        EXPECT_EQ(c.next(buf.data(), 3), RD_END);
    }
}

TEST(NumberStore, PlainDecimalsKeepTheirValue) {
    // one and two slots, the general conversion, signs, zeros, trailing zeros
    TempDir dir;
    const std::string path = (dir / "f.dat").string();
    std::string text;
    std::mt19937_64 g(11);
    for (int i = 0; i < 100000; ++i) {
        const int digits = 1 + int(g() % 19);
        std::string num;
        for (int k = 0; k < digits; ++k) num += char('0' + (g() % 4 == 0 ? 0 : g() % 10));
        num.insert(num.begin() + std::ptrdiff_t(g() % (num.size() + 1)), '.');
        if (g() % 3 == 0) num.insert(num.begin(), g() % 2 ? '-' : '+');
        text += num + (g() % 4 ? " " : "\n");
    }
    coxtest::write_file(path, text + "\n");
    expect_store_reads(path, "(decimals)", {1, 3}, 3, kOneThread);
    expect_store_reads(path, "(decimals)", {3}, 3, StoreBuild{6, std::size_t(64) << 10, std::size_t(4) << 10});
}

TEST(NumberStore, PlainNumbersTakeTwoFourOrEightBytesAndALineTwo) {
    // digits below 4096 with up to 3 decimals take 2 bytes, below 2^26 with up
    // to 7 decimals 4, up to 15 digits 8 (trailing zeros of a fraction do not
    // count); blank lines take nothing, nor do the numbers past maxvar (6)
    struct Case {
        std::string line;
        std::size_t bytes;  // per line
    } cases[] = {
        {"1 2 3 4", 10},
        {"4095 -4095 0.001 4096 0.0001 67108863", 20},
        {"67108864 0.00000001 123456789012345 -0.00000000000001 0.50000000 2412.3700 99", 40},
        {"  1   2  ", 6},
    };
    TempDir dir;
    const std::string path = (dir / "f.dat").string();
    for (const auto& c : cases) {
        std::string text;
        for (int i = 0; i < 2000; ++i) text += c.line + (i % 2 ? "\n" : "\r\n\n  \t\n");
        coxtest::write_file(path, text);
        Reader in;
        ASSERT_TRUE(in.open(path));
        NumberStore st;
        ASSERT_TRUE(st.build(in, 6, StoreBuild{4, std::size_t(32) << 10, std::size_t(8) << 10}));
        EXPECT_EQ(st.lines(), 2000) << c.line;
        EXPECT_GE(st.bytes(), 2000 * c.bytes) << c.line;
        EXPECT_LE(st.bytes(), 2000 * c.bytes + 2048) << c.line;
    }
}

TEST(NumberStore, ReadsAPipe) {
    // a FIFO cannot be rewound: its numbers are read once, in short reads, and
    // every load has them all
    TempDir dir;
    const std::string fifo = (dir / "f.fifo").string(), path = (dir / "f.dat").string();
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::to_string(i) + (i % 3 ? " 1.5," : "\n,2 ") + (i % 5 ? "" : "\n");
    text += "7 8";
    coxtest::write_file(path, text);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t at = 0; at < text.size(); at += 777)
            if (::write(fd, text.data() + at, std::min<std::size_t>(777, text.size() - at)) < 0) break;
        ::close(fd);
    });
    Reader in;
    const bool opened = in.open(fifo);
    NumberStore st;
    const bool built = opened && st.build(in, 5, StoreBuild{3, 4096, 256});
    writer.join();
    ASSERT_TRUE(built);
    const std::vector<int> loads{2, 5, 3};
    const Reads want = oracle_reads(path, loads, 5), got = store_reads(st, loads, 5);
    ASSERT_EQ(got.status, want.status);
    for (std::size_t i = 0; i < want.buf.size(); ++i) ASSERT_TRUE(same_bits(got.buf[i], want.buf[i])) << "read " << i;
}

TEST(NumberStore, ServesReadsUpToItsMaxvar) {
    TempDir dir;
    coxtest::write_file(dir / "f.dat", "1 2 3\n");
    Reader in;
    ASSERT_TRUE(in.open((dir / "f.dat").string()));
    NumberStore st;
    EXPECT_FALSE(st.built());
    EXPECT_FALSE(st.serves(1));
    ASSERT_TRUE(st.build(in, 2, StoreBuild{}));
    EXPECT_TRUE(st.built());
    EXPECT_TRUE(st.serves(1));
    EXPECT_TRUE(st.serves(2));
    EXPECT_FALSE(st.serves(3));
    // n of 0 reads nothing, as read_reals
    double v[2] = {-1, -1};
    RecordCursor c(st);
    EXPECT_EQ(c.next(v, 0), RD_OK);
    EXPECT_EQ(c.next(v, 2), RD_OK);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 2.0);
    EXPECT_EQ(c.next(v, 2), RD_END);
}
