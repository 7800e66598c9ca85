#include "decoder.hpp"

#include <cstdio>
#include <string>

#include "describe.hpp"
#include "numbers.hpp"

namespace kxemu::fw {

// The handlers of the bytes that end tokens, inlined into the feed loop that calls them.
#define KX_HOT [[gnu::always_inline]] inline

namespace {

bool is_letter(uint8_t b) {
    const uint8_t l = b | 0x20;
    return l >= 'a' && l <= 'z';
}

// What separates mnemonics and arguments in the ASCII form. A line feed also ends a
// command; the others only separate.
bool is_separator(uint8_t b) {
    return b == ' ' || b == '\t' || b == ',' || b == '\r' || b == '\n' || b == 0;
}

bool is_quote(uint8_t b) {
    return b == '"' || b == '\'';
}

bool starts_number(uint8_t b) {
    return (b >= '0' && b <= '9') || b == '+' || b == '-' || b == '.';
}

// Bytes between hex-form commands that are no opcode and are passed over, so that a
// blank after CX, or the line feed of "CA \n", never counts as a command.
bool is_hex_filler(uint8_t b) {
    return b == 0 || b == '\n' || b == '\r' || b == ' ';
}

}  // namespace

size_t Decoder::feed(std::span<const uint8_t> bytes, DecoderSink& sink) {
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size();
    stop_ = false;
    // A state that does not take a byte hands it to one that does; two hand-overs are the
    // most any byte needs, the bound only guards against a mistake.
    int calls = 0;
    while (p < end) {
        bool took = true;
        // The bytes inside a mnemonic, a number, a text or between arguments change
        // nothing but the token: they are taken in a loop of their own, and only the byte
        // that ends them goes through the state's handler.
        switch (state_) {
            case State::Start:
                while (p < end && is_separator(*p)) {
                    ++p;
                }
                if (p == end) {
                    continue;
                }
                start_ = consumed_ + static_cast<uint64_t>(p - bytes.data());
                took = start_ascii(*p, sink);
                break;
            case State::Mnemonic:
                p = collect(p, end, [](uint8_t b) { return is_letter(b); });
                if (p == end) {
                    continue;
                }
                took = end_mnemonic(*p, sink);
                break;
            case State::Number:
                p = collect(p, end, [](uint8_t b) { return !is_separator(b); });
                if (p == end) {
                    continue;
                }
                took = end_number(*p, sink);
                break;
            case State::Args:
                while (p < end && *p != '\n' && is_separator(*p)) {
                    ++p;
                }
                if (p == end) {
                    continue;
                }
                took = ascii_arg(*p, sink);
                break;
            case State::Text:
                while (p < end && *p != static_cast<uint8_t>(quote_) && *p != '\n') {
                    if (cmd_.text_length < kMaxText) {
                        cmd_.text[cmd_.text_length++] = static_cast<char>(*p);
                    } else {
                        too_long_ = true;
                    }
                    ++p;
                }
                if (p == end) {
                    continue;
                }
                took = text_byte(*p, sink);
                break;
            case State::HexStart:
                while (p < end && is_hex_filler(*p)) {
                    ++p;
                }
                if (p == end) {
                    continue;
                }
                start_ = consumed_ + static_cast<uint64_t>(p - bytes.data());
                took = start_hex(*p, sink);
                break;
            case State::Skip:
            case State::SkipText:
                took = skip(*p);
                break;
            case State::HexC:
                took = hex_c(*p, sink);
                break;
            case State::HexSub:
                took = hex_sub(*p, sink);
                break;
            case State::HexArgs: {
                const int need = hex_size(cmd_.shape->args[argi_]);
                if (nbytes_ == 0 && end - p >= need) {
                    // The whole argument is at hand: read where it lies, so that it is
                    // not put together a byte at a time first.
                    const uint8_t* value = p;
                    p += need - 1;
                    took = hex_value(value, sink);
                    break;
                }
                // An argument's bytes but its last, which makes it whole.
                while (p < end && nbytes_ < need - 1) {
                    bytes_[nbytes_++] = *p++;
                }
                if (p == end) {
                    continue;
                }
                took = hex_arg(*p, sink);
                break;
            }
            case State::HexQuote:
                took = hex_quote(*p, sink);
                break;
        }
        if (took || ++calls == 4) {
            ++p;
            calls = 0;
            if (stop_) {
                break;  // the sink stops after this command; the rest waits
            }
        }
    }
    consumed_ += static_cast<uint64_t>(p - bytes.data());
    return static_cast<size_t>(p - bytes.data());
}

template <typename Belongs>
const uint8_t* Decoder::collect(const uint8_t* p, const uint8_t* end, Belongs belongs) {
    for (; p < end && belongs(*p); ++p) {
        if (token_length_ < kMaxToken) {
            token_[token_length_++] = static_cast<char>(*p);
        } else {
            token_cut_ = true;
        }
    }
    return p;
}

void Decoder::abandon() {
    state_ = hex_ ? State::HexStart : State::Start;
    pending_ = Code::None;
    token_length_ = 0;
    token_cut_ = false;
    nbytes_ = 0;
}

void Decoder::reset() {
    hex_ = false;
    abandon();
}

bool Decoder::hex_c(uint8_t b, DecoderSink& sink) {
    if ((b | 0x20) == 'a' || (b | 0x20) == 'x') {
        begin(&shape((b | 0x20) == 'a' ? Op::CA : Op::CX), sink);
        return true;
    }
    refuse_opcode("C", sink);
    state_ = State::HexStart;
    return false;
}

bool Decoder::hex_sub(uint8_t b, DecoderSink& sink) {
    const CommandShape* s = by_opcode(first_, b);
    if (s == nullptr) {
        char what[16];
        std::snprintf(what, sizeof what, "0x%02X 0x%02X", first_, b);
        refuse_opcode(what, sink);
        state_ = State::HexStart;
    } else {
        begin(s, sink);
    }
    return true;
}

bool Decoder::hex_quote(uint8_t b, DecoderSink& sink) {
    if (is_quote(b)) {
        quote_ = static_cast<char>(b);
        too_long_ = false;
        state_ = State::Text;
        return true;
    }
    refuse(Code::Missing, sink);
    state_ = State::HexStart;
    return false;
}

KX_HOT bool Decoder::start_ascii(uint8_t b, DecoderSink& sink) {
    if (is_separator(b)) {
        return true;
    }
    token_[0] = static_cast<char>(b);
    token_length_ = 1;
    token_cut_ = false;
    if (is_letter(b)) {
        state_ = State::Mnemonic;
        return true;
    }
    refuse_token(sink);
    state_ = State::Skip;
    after_separator_ = false;
    return true;
}

KX_HOT bool Decoder::end_mnemonic(uint8_t b, DecoderSink& sink) {
    const CommandShape* s =
        token_cut_ ? nullptr : by_mnemonic({token_, static_cast<size_t>(token_length_)});
    if (s == nullptr) {
        refuse_token(sink);
        state_ = State::Skip;
        after_separator_ = false;
        return false;
    }
    begin(s, sink);
    // A separator ends a command without arguments (the blank of "CX "); any other byte
    // belongs to what follows.
    return s->nargs == 0 && is_separator(b);
}

KX_HOT bool Decoder::ascii_arg(uint8_t b, DecoderSink& sink) {
    if (b == '\n') {
        refuse(Code::Missing, sink);
        state_ = State::Start;
        return true;
    }
    if (is_separator(b)) {
        return true;
    }
    const Kind kind = cmd_.shape->args[argi_];
    if (kind == Kind::Text && is_quote(b)) {
        quote_ = static_cast<char>(b);
        too_long_ = false;
        state_ = State::Text;
        return true;
    }
    if (kind != Kind::Text && starts_number(b)) {
        token_[0] = static_cast<char>(b);
        token_length_ = 1;
        token_cut_ = false;
        state_ = State::Number;
        return true;
    }
    if (is_letter(b)) {
        // The argument never came; the letter starts the next command.
        refuse(Code::Missing, sink);
        state_ = State::Start;
        return false;
    }
    refuse(kind == Kind::Text ? Code::Missing : Code::Digit, sink);
    if (is_quote(b)) {
        quote_ = static_cast<char>(b);
        state_ = State::SkipText;
    } else {
        state_ = State::Skip;
        after_separator_ = false;
    }
    return true;
}

KX_HOT bool Decoder::end_number(uint8_t b, DecoderSink& sink) {
    Number n = parse_decimal({token_, static_cast<size_t>(token_length_)}, cmd_.shape->args[argi_]);
    if (token_cut_ && n.fault == Code::None) {
        n.fault = Code::Overflow;  // more digits than the board keeps
    }
    if (n.fault != Code::None) {
        // The report names the value as written: "Range: C 300", as "Range: LI 9".
        pending_ = Code::None;
        sink.refuse(n.fault,
                    describe_refused(cmd_, argi_, {token_, static_cast<size_t>(token_length_)},
                                     token_cut_));
        state_ = b == '\n' ? State::Start : State::Skip;
        after_separator_ = true;
        return true;
    }
    cmd_.num[argi_++] = n.value;
    if (argi_ == cmd_.shape->nargs) {
        finish(sink);
        return true;
    }
    state_ = State::Args;
    return false;  // a line feed here means the next argument is missing
}

KX_HOT bool Decoder::text_byte(uint8_t b, DecoderSink& sink) {
    if (b == static_cast<uint8_t>(quote_)) {
        cmd_.quote = quote_;
        if (too_long_) {
            refuse(Code::TooLong, sink);
            state_ = hex_ ? State::HexStart : State::Start;
        } else {
            ++argi_;
            finish(sink);
        }
        return true;
    }
    if (b == '\n') {
        // A text holds no line feed: its closing delimiter is missing.
        refuse(Code::Missing, sink);
        state_ = hex_ ? State::HexStart : State::Start;
        return true;
    }
    if (cmd_.text_length < kMaxText) {
        cmd_.text[cmd_.text_length++] = static_cast<char>(b);
    } else {
        too_long_ = true;
    }
    return true;
}

// The rest of a refused ASCII command is passed over up to the line feed, or up to the
// next word that begins with a letter, so that a blank-ended line (as the monitor sends
// them) is followed by the next command.
bool Decoder::skip(uint8_t b) {
    if (b == '\n') {
        state_ = State::Start;
        return true;
    }
    if (state_ == State::SkipText) {
        if (b == static_cast<uint8_t>(quote_)) {
            state_ = State::Skip;
            after_separator_ = false;
        }
        return true;
    }
    if (is_separator(b)) {
        after_separator_ = true;
        return true;
    }
    if (is_quote(b)) {
        quote_ = static_cast<char>(b);
        state_ = State::SkipText;
        return true;
    }
    if (is_letter(b) && after_separator_) {
        state_ = State::Start;
        return false;
    }
    after_separator_ = false;
    return true;
}

KX_HOT bool Decoder::start_hex(uint8_t b, DecoderSink& sink) {
    if (is_hex_filler(b)) {
        return true;
    }
    if ((b | 0x20) == 'c') {
        state_ = State::HexC;
        return true;
    }
    const CommandShape* s = by_opcode(b);
    if (s == nullptr) {
        char what[8];
        std::snprintf(what, sizeof what, "0x%02X", b);
        refuse_opcode(what, sink);
        return true;
    }
    if (s->sub >= 0) {
        first_ = b;
        state_ = State::HexSub;
        return true;
    }
    begin(s, sink);
    return true;
}

KX_HOT bool Decoder::hex_arg(uint8_t b, DecoderSink& sink) {
    bytes_[nbytes_++] = b;
    if (nbytes_ < hex_size(cmd_.shape->args[argi_])) {
        return true;
    }
    nbytes_ = 0;
    return hex_value(bytes_, sink);
}

KX_HOT bool Decoder::hex_value(const uint8_t* value, DecoderSink& sink) {
    const Kind kind = cmd_.shape->args[argi_];
    const Number n = decode_binary(value, kind);
    if (n.fault != Code::None && pending_ == Code::None) {
        pending_ = n.fault;  // reported once the command's last byte is in
    }
    // A refused value is kept as it came (a flag's byte), for the report.
    cmd_.num[argi_++] = n.fault != Code::None ? value[0] : n.value;
    if (argi_ == cmd_.shape->nargs) {
        finish(sink);
    } else if (cmd_.shape->args[argi_] == Kind::Text) {
        state_ = State::HexQuote;
    }
    return true;
}

KX_HOT void Decoder::begin(const CommandShape* s, DecoderSink& sink) {
    // Only what a command reads is reset: its numbers and its text's length.
    cmd_.shape = s;
    for (double& n : cmd_.num) {
        n = 0;
    }
    cmd_.text_length = 0;
    cmd_.quote = '"';
    argi_ = 0;
    nbytes_ = 0;
    pending_ = Code::None;
    if (s->nargs == 0) {
        finish(sink);
    } else if (hex_) {
        state_ = s->args[0] == Kind::Text ? State::HexQuote : State::HexArgs;
    } else {
        state_ = State::Args;
    }
}

KX_HOT void Decoder::finish(DecoderSink& sink) {
    if (pending_ != Code::None) {
        // All of a hex command is in; the refused value is in it as it came.
        const Code code = pending_;
        pending_ = Code::None;
        sink.refuse(code, describe(cmd_));
    } else {
        if (cmd_.shape->op == Op::CA || cmd_.shape->op == Op::CX) {
            hex_ = cmd_.shape->op == Op::CX;
        }
        stop_ = !sink.command(cmd_);
    }
    state_ = hex_ ? State::HexStart : State::Start;
}

void Decoder::refuse(Code code, DecoderSink& sink) {
    pending_ = Code::None;
    sink.refuse(code, cmd_.shape != nullptr ? cmd_.shape->mnemonic : "");
}

void Decoder::refuse_token(DecoderSink& sink) {
    const std::string what = printable({token_, static_cast<size_t>(token_length_)});
    sink.refuse(Code::Opcode, token_cut_ ? what + "..." : what);
}

void Decoder::refuse_opcode(const char* text, DecoderSink& sink) {
    sink.refuse(Code::Opcode, text);
}

}  // namespace kxemu::fw
