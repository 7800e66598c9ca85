// Command streams as the command library writes them, in either form, written out from
// the commands' descriptions independently of that library: the tests' one oracle for
// the streams the demos send, and the way tests and the fuzzer's seeds build drawings
// and other sequences without the programs. Free of GoogleTest.
#pragma once

#include <initializer_list>
#include <string>

namespace kxtest {

class Emit {
  public:
    std::string out;

    Emit& a();
    Emit& c(int v);
    Emit& ca();
    Emit& ci(double r);
    Emit& cls(int v);
    Emit& cx();
    Emit& di(int v);
    Emit& exp(int v);
    Emit& f(int v);
    Emit& lf(int v);
    Emit& li(int v);
    Emit& m(double x, double y);
    Emit& mr(double x, double y);
    Emit& pf(int v);
    Emit& rf();
    Emit& rr(double x, double y);
    Emit& t(const std::string& text);
    Emit& tj(int a, int b);
    Emit& ts(double v);
    Emit& vwp(int a, int b, int c, int d);
    Emit& w(int v);
    Emit& wi(double a, double b, double c, double d);

  private:
    Emit& byte_command(const char* mnemonic, int opcode, int v);
    Emit& real_command(const char* mnemonic, int opcode, std::initializer_list<double> v);
    void hword(int v);
    void hreal(double x);
    static std::string areal(double x);
    bool hex_ = false;
};

// kxchart's stream up to and including the LI of key-loop step n (0 to 5).
std::string chart_until_step(int n);
// kxchart's whole stream (its key loop run to the end), in the hex form it uses.
std::string chart_stream();
// kxsample's drawing in either form, from its CA or CX on.
std::string sample_stream(bool hex);

// Bytes from a list of values 0..255, for hex-form streams.
std::string bytes(std::initializer_list<int> values);
// The stream as a command file in text mode holds it: every line feed a CR LF.
std::string text_file(const std::string& stream);

}  // namespace kxtest
