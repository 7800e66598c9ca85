// Command streams as the command library writes them, in either form, so that tests can
// build the demos' drawings and other sequences without the programs.
#pragma once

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

// kxchart's whole stream (its key loop run to the end), in the hex form it uses.
std::string chart_stream();
// kxsample's drawing in either form, from its CA or CX on.
std::string sample_stream(bool hex);

}  // namespace kxtest
