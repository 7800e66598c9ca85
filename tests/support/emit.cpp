/*
 * Builds command streams by appending to one string, each command either as text or as an opcode
 * byte with binary arguments, depending on a flag that cx() sets and ca() clears. One-byte and
 * real-valued commands go through two shared helpers, while the rest write their forms themselves.
 * Each command returns the object, so calls chain in the order the bytes go out. The functions at
 * the end chain commands into whole demo streams and convert strings for the tests.
 */
#include "emit.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kxtest {

// Low byte first: 300 goes out as 2C 01. A negative value keeps the low 16 bits of its two's
// complement form.
void Emit::hword(int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}

void Emit::hreal(double x) {
    // 16.16 fixed point, cut toward zero, integer half first: 1.5 becomes 0x00018000 and goes out
    // as 01 00 00 80. The step through int64_t keeps negative values defined: -0.5 gives
    // 0xFFFF8000.
    const auto v = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(x * 65536.0)));
    hword(static_cast<int>(v >> 16));
    hword(static_cast<int>(v & 0xFFFF));
}

std::string Emit::areal(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%12.5f", x);
    std::string s = text;
    // The point stops the trimming, so zeros of the integer part stay: 100 prints as 100.00000,
    // loses five zeros, then the point, and ends as 100.
    while (s.back() == '0') {
        s.pop_back();
    }
    if (s.back() == '.') {
        s.pop_back();
    }
    return s.substr(s.find_first_not_of(' '));
}

Emit& Emit::byte_command(const char* mnemonic, int opcode, int v) {
    if (hex_) {
        out += static_cast<char>(opcode);
        out += static_cast<char>(v & 0xFF);
    } else {
        out += std::string(mnemonic) + std::to_string(v & 0xFF) + "\n";
    }
    return *this;
}

Emit& Emit::real_command(const char* mnemonic, int opcode, std::initializer_list<double> v) {
    if (hex_) {
        out += static_cast<char>(opcode);
        for (const double x : v) {
            hreal(x);
        }
    } else {
        out += mnemonic;
        bool first = true;
        for (const double x : v) {
            if (!first) {
                out += ',';
            }
            out += areal(x);
            first = false;
        }
        out += "\n";
    }
    return *this;
}

Emit& Emit::a() {
    out += hex_ ? "\xC0" : "A\n";
    return *this;
}
Emit& Emit::c(int v) {
    return byte_command("C ", 0x06, v);
}
Emit& Emit::ca() {
    // Written as text in either mode: the flag affects only the commands after it.
    out += "CA \n";
    hex_ = false;
    return *this;
}
Emit& Emit::ci(double r) {
    return real_command("CI ", 0x38, {r});
}
Emit& Emit::cls(int v) {
    return byte_command("CLS ", 0x0F, v);
}
Emit& Emit::cx() {
    out += "CX ";
    hex_ = true;
    return *this;
}
Emit& Emit::di(int v) {
    return byte_command("DI ", 0xD0, v & 1);
}
Emit& Emit::exp(int v) {
    return byte_command("exp ", 0xB4, v);
}
Emit& Emit::f(int v) {
    return byte_command("F ", 0x07, v);
}
Emit& Emit::lf(int v) {
    return byte_command("LF ", 0xEB, v);
}
Emit& Emit::li(int v) {
    return byte_command("LI ", 0xEC, v);
}
Emit& Emit::m(double x, double y) {
    return real_command("M ", 0x10, {x, y});
}
Emit& Emit::mr(double x, double y) {
    return real_command("MR ", 0x11, {x, y});
}
Emit& Emit::pf(int v) {
    return byte_command("PF ", 0xE9, v & 1);
}
Emit& Emit::rf() {
    out += hex_ ? "\x04" : "RF\n";
    return *this;
}
Emit& Emit::rr(double x, double y) {
    return real_command("RR ", 0x35, {x, y});
}
Emit& Emit::t(const std::string& text) {
    // The quote must not occur in the text itself, so a text may hold one kind of quote but not
    // both.
    const char q = text.find('"') == std::string::npos ? '"' : '\'';
    out += hex_ ? std::string("\x80") + q + text + q : "T " + (q + text + q) + "\n";
    return *this;
}
Emit& Emit::tj(int a, int b) {
    if (hex_) {
        out += "\x85";
        out += static_cast<char>(a);
        out += static_cast<char>(b);
    } else {
        out += "TJ " + std::to_string(a) + " " + std::to_string(b) + "\n";
    }
    return *this;
}
Emit& Emit::ts(double v) {
    return real_command("TS ", 0x81, {v});
}
Emit& Emit::vwp(int a, int b, int c, int d) {
    if (hex_) {
        out += "\xB2";
        for (const int v : {a, b, c, d}) {
            hword(v);
        }
    } else {
        out += "VWP " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
               " " + std::to_string(d) + "\n";
    }
    return *this;
}
Emit& Emit::w(int v) {
    if (hex_) {
        out += "\x05";
        hword(v);
    } else {
        out += "W " + std::to_string(v) + "\n";
    }
    return *this;
}
Emit& Emit::wi(double a, double b, double c, double d) {
    return real_command("WI ", 0xB3, {a, b, c, d});
}

namespace {

// kxchart's stream up to the end of key-loop step `steps - 1`.
Emit chart_steps(int steps) {
    Emit e;
    e.cx().rf().exp(1).wi(0, 639, 0, 479).cls(0).di(0).li(0);
    e.c(24).ts(16).m(0, 0).t("Hit <RETURN>").pf(1);
    e.ts(8).tj(2, 2);
    for (int c = 0; c < 16; ++c) {
        for (int r = 0; r < 16; ++r) {
            // The number and the position come from the same pair: r = 2, c = 3 gives 35 at (120,
            // 90).
            e.lf(0).c(16 * r + c).m(40.0 * c, 25.0 * r + 40.0).rr(39, 24).lf(1).mr(20, 12);
            e.t(std::to_string(16 * r + c));
        }
    }
    e.ts(16).lf(0).vwp(0, 639, 456, 479).wi(0, 639, 456, 479);
    for (int n = 0; n < steps; ++n) {
        e.f(0).tj(1, 1).m(0, 456).c(24).t("KX chart").tj(2, 1).m(320, 456);
        e.t("lut " + std::to_string(n)).li(n);
    }
    return e;
}

}  // namespace

std::string chart_until_step(int n) {
    // Steps count from 0, so including step n takes n + 1 of them.
    return chart_steps(n + 1).out;
}

std::string chart_stream() {
    Emit e = chart_steps(6);
    e.di(1).li(0).rf().ca();
    return e.out;
}

std::string sample_stream(bool hex) {
    Emit e;
    if (hex) {
        e.cx();
    } else {
        e.ca();
    }
    e.di(0).rf().exp(1).f(24).tj(2, 2).ts(20).m(0, 200).t("KX-1200 Library sample program");
    e.m(0, 0).ci(10);
    // Nine rounds, v from 20 to 180; the x given to mr() is one less, 19 to 179.
    for (int v = 20; v < 200; v += 20) {
        e.m(0, 0).c(255).ci(v).c(v).mr(v - 1.0, 0).a();
    }
    e.w(300).di(1);
    return e.out;
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

std::string text_file(const std::string& stream) {
    std::string out;
    for (const char c : stream) {
        // This goes by bytes, not lines: a hex-form argument of 10 gains a carriage return too.
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace kxtest
