// kestrane-gencorpus SHAPE ENCODING EOL SIZE_MB FILE [BIG_KEYS]: writes a benchmark INI
// file of about SIZE_MB megabytes.
//
// Every shape holds a section "Big" (the largest, or one as large as any other) and
// ends with a section "Last" that holds the key "Wanted", so one script serves all:
//   few      10 sections of equal size; Big is the fifth.
//   mix      10,000 sections per 100 MB plus Big with 100,000 keys per 100 MB in the
//            middle of the file (the corpus of the first benchmark), or BIG_KEYS.
//   many     150,000 small sections per 100 MB; Big, in the middle, has twice the keys.
//   million  1,000,000 sections whatever the size (at sizes too small for that, one
//            section per 20 bytes); Big, in the middle, has twice the keys.
//   line     one line of 50 MB (or of the whole file when it is smaller): the value of
//            Big's key "Line"; the rest of the file is the mix.
// ENCODING: ascii (only ASCII bytes), utf8 (values with é, €, 漢 as UTF-8) or cp1252
// (the same values as Windows-1252 bytes, so the file is not UTF-8). EOL: lf or crlf.
// A comment line now and then and a blank line after each section. Seeded: runs compare.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

enum class Encoding { Ascii, Utf8, Cp1252 };

struct Writer {
    Writer(std::FILE *File, const char *LineEnd, Encoding Enc)
        : out(File)
        , eol(LineEnd)
        , enc(Enc)
    {
    }
    std::FILE *out;
    std::string eol;
    Encoding enc;
    std::mt19937 rng{20240615u};
    std::string buf;
    double written = 0;

    double at() const { return written + static_cast<double>(buf.size()); }
    void flushIfFull()
    {
        if (buf.size() > (1u << 20))
            flush();
    }
    void flush()
    {
        std::fwrite(buf.data(), 1, buf.size(), out);
        written += static_cast<double>(buf.size());
        buf.clear();
    }
    void line(const std::string &Text)
    {
        buf += Text;
        buf += eol;
        flushIfFull();
    }

    std::string accented(const char *Word)
    {
        switch (enc) {
        case Encoding::Ascii:
            return std::string("cafe ") + Word;
        case Encoding::Utf8:
            return std::string("caf\xC3\xA9 ") + Word;
        case Encoding::Cp1252:
            return std::string("caf\xE9 ") + Word;
        }
        return Word;
    }
    std::string euro()
    {
        switch (enc) {
        case Encoding::Ascii:
            return "EUR";
        case Encoding::Utf8:
            return (rng() & 1) ? "\xE2\x82\xAC" : "\xE6\xBC\xA2"; // € or 漢
        case Encoding::Cp1252:
            return "\x80";
        }
        return "";
    }
    std::string value()
    {
        static const char *const kWords[] = {"alpha", "bravo", "delta", "echo", "kilo", "lima", "oscar", "tango"};
        switch (rng() % 8) {
        case 0:
            return std::to_string(rng() % 100000);
        case 1:
            return (rng() & 1) ? "true" : "false";
        case 2:
            return "C:\\Program Files\\App" + std::to_string(rng() % 10) + "\\data";
        case 3:
            return std::to_string(rng() % 256) + "," + std::to_string(rng() % 256) + "," + std::to_string(rng() % 256);
        case 4:
            return accented(kWords[rng() % 8]);
        case 5:
            return std::to_string(rng() % 1000) + " " + euro();
        default:
            return std::string(kWords[rng() % 8]) + " " + kWords[rng() % 8];
        }
    }
    // A section of Keys keys, or, with Keys < 0, of keys up to Bytes bytes.
    void section(const std::string &Name, long Keys, double Bytes, const char *Prefix = "Key")
    {
        const double end = at() + Bytes;
        line("[" + Name + "]");
        for (long k = 0; Keys >= 0 ? k < Keys : at() < end; ++k) {
            if (k % 50 == 49)
                line("; note " + std::to_string(k));
            line(Prefix + std::to_string(100000 + k) + "=" + value());
        }
        line("");
    }
    void last()
    {
        line("[Last]");
        line("Other=1");
        line("Wanted=" + value());
    }
};

// The mix from the current position up to Target bytes, the big section at Share of it.
void mix(Writer &W, double Target, double Mb, long BigKeys = 0)
{
    const long sections = std::max(1L, static_cast<long>(10000 * Mb / 100));
    const long keysOfBig = BigKeys > 0 ? BigKeys : std::max(1L, static_cast<long>(100000 * Mb / 100));
    const double perSection = (Target - W.at() - static_cast<double>(keysOfBig) * 33.0) / static_cast<double>(sections);
    for (long s = 0; s < sections; ++s) {
        if (s == sections / 2)
            W.section("Big", keysOfBig, 0, "Item");
        W.section("Section" + std::to_string(10000 + s), -1, perSection);
    }
}

// Count sections up to Target, the one in the middle named Big with twice the keys.
void uniform(Writer &W, double Target, long Count)
{
    const double per = (Target - W.at()) / (static_cast<double>(Count) + 1);
    for (long s = 0; s < Count; ++s) {
        if (s == Count / 2)
            W.section("Big", -1, 2 * per);
        else
            W.section(std::string("S").append(std::to_string(s)), -1, per - 12);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        std::fputs(
            "usage: kestrane-gencorpus few|mix|many|million|line ascii|utf8|cp1252 lf|crlf SIZE_MB FILE [BIG_KEYS]\n",
            stderr);
        return 2;
    }
    const std::string shape = argv[1], enc = argv[2], eol = argv[3];
    const double mb = std::atof(argv[4]);
    if (mb <= 0 || (eol != "lf" && eol != "crlf") || (enc != "ascii" && enc != "utf8" && enc != "cp1252")) {
        std::fputs("bad arguments\n", stderr);
        return 2;
    }
    std::FILE *out = std::fopen(argv[5], "wb");
    if (!out) {
        std::perror(argv[5]);
        return 1;
    }
    Writer w(out, eol == "lf" ? "\n" : "\r\n",
             enc == "ascii"      ? Encoding::Ascii
                 : enc == "utf8" ? Encoding::Utf8
                                 : Encoding::Cp1252);
    const double target = mb * 1e6;
    w.line("; benchmark corpus " + shape);
    w.line("");
    if (shape == "few") {
        for (int s = 0; s < 9; ++s)
            w.section(s == 4 ? "Big" : "Part" + std::to_string(s), -1, (target - w.at()) / (9 - s));
    } else if (shape == "mix") {
        mix(w, target, mb, argc == 7 ? std::atol(argv[6]) : 0);
    } else if (shape == "many") {
        uniform(w, target, std::max(1L, static_cast<long>(150000 * mb / 100)));
    } else if (shape == "million") {
        uniform(w, target, std::min(1000000L, static_cast<long>(target / 20)));
    } else if (shape == "line") {
        const double size = std::min(50e6, target - 100);
        std::string head = "[Big]" + w.eol + "Line=";
        w.buf += head;
        while (w.at() < size) {
            w.buf += w.value();
            w.buf += ' ';
            w.flushIfFull();
        }
        w.line("");
        w.line("");
        if (target - w.at() > 1e6)
            mix(w, target, (target - w.at()) / 1e6);
        // The mix has a Big of its own: the first one, with the line, is the one read.
    } else {
        std::fputs("unknown shape\n", stderr);
        return 2;
    }
    w.last();
    w.flush();
    return std::fclose(out) == 0 ? 0 : 1;
}
