// The command interpreter's front end: turns the bytes of the command stream, in the
// ASCII form or the hex form, into whole commands and refusals. It is fed one byte at a
// time and keeps its place between bytes, so a command may arrive in any number of
// pieces. CA and CX switch the form; the decoder carries them out itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "command_set.hpp"
#include "errors.hpp"

namespace kxemu::fw {

// The longest text T takes.
inline constexpr int kMaxText = 80;

struct Command {
    const CommandShape* shape = nullptr;
    double num[kMaxArgs] = {};  // numeric arguments, in order (integers are whole)
    char text[kMaxText + 1] = {};
    int text_length = 0;
    char quote = '"';  // the delimiter the text came in

    int arg(int i) const { return static_cast<int>(num[i]); }
    std::string_view text_view() const { return {text, static_cast<size_t>(text_length)}; }
};

class DecoderSink {
  public:
    virtual ~DecoderSink() = default;
    // A whole command. False asks the decoder to stop right after it (the board pauses).
    virtual bool command(const Command& command) = 0;
    // A refused command: its code, and what was refused (a mnemonic, a token, an opcode).
    virtual void refuse(Code code, std::string_view what) = 0;
};

class Decoder {
  public:
    // Decodes bytes in order; returns how many it used: all of them, unless the sink
    // asked to stop after a command.
    size_t feed(std::span<const uint8_t> bytes, DecoderSink& sink);
    bool hex_form() const { return hex_; }
    // Bytes decoded so far, and where the command being decoded (or the last one) began
    // among them: for a sink that tells where a command came from.
    uint64_t consumed() const { return consumed_; }
    uint64_t command_start() const { return start_; }
    // Drops a half-received command; keeps the form.
    void abandon();
    // Back to the ASCII form with nothing pending.
    void reset();

  private:
    enum class State : uint8_t {
        Start,     // ASCII: between commands
        Mnemonic,  // ASCII: letters of a mnemonic
        Args,      // ASCII: between arguments
        Number,    // ASCII: characters of a number
        Text,      // either form: characters of a quoted text
        Skip,      // ASCII: the rest of a refused command
        SkipText,  // ASCII: a quoted text inside a refused command
        HexStart,  // hex: between commands
        HexC,      // hex: C of CA or CX
        HexSub,    // hex: second byte of a two-byte opcode
        HexArgs,   // hex: argument bytes
        HexQuote,  // hex: the opening delimiter of a text
    };

    // Takes the bytes that belong to the token being read; returns the first that does not.
    template <typename Belongs>
    const uint8_t* collect(const uint8_t* p, const uint8_t* end, Belongs belongs);
    // Each handles one byte; false when the byte must be handled again in the new state.
    bool start_ascii(uint8_t b, DecoderSink& sink);
    bool end_mnemonic(uint8_t b, DecoderSink& sink);
    bool ascii_arg(uint8_t b, DecoderSink& sink);
    bool end_number(uint8_t b, DecoderSink& sink);
    bool text_byte(uint8_t b, DecoderSink& sink);
    bool skip(uint8_t b);
    bool start_hex(uint8_t b, DecoderSink& sink);
    bool hex_arg(uint8_t b, DecoderSink& sink);
    bool hex_value(const uint8_t* value, DecoderSink& sink);  // an argument's bytes, all in
    bool hex_c(uint8_t b, DecoderSink& sink);
    bool hex_sub(uint8_t b, DecoderSink& sink);
    bool hex_quote(uint8_t b, DecoderSink& sink);
    void begin(const CommandShape* shape, DecoderSink& sink);
    void next_arg(DecoderSink& sink);
    void finish(DecoderSink& sink);
    void refuse(Code code, DecoderSink& sink);
    void refuse_token(DecoderSink& sink);
    void refuse_opcode(const char* text, DecoderSink& sink);

    bool hex_ = false;
    bool stop_ = false;
    uint64_t consumed_ = 0;  // before the feed under way
    uint64_t start_ = 0;     // the sink asked to stop after the last command
    State state_ = State::Start;
    Command cmd_;
    int argi_ = 0;
    Code pending_ = Code::None;  // hex: a bad argument, reported once all bytes are in
    bool too_long_ = false;
    bool after_separator_ = false;  // Skip: the last byte separated two tokens
    char quote_ = '"';
    static constexpr int kMaxToken = 32;
    char token_[kMaxToken] = {};
    int token_length_ = 0;
    bool token_cut_ = false;
    uint8_t bytes_[4] = {};
    int nbytes_ = 0;
    uint8_t first_ = 0;  // hex: the first byte of a two-byte opcode
};

}  // namespace kxemu::fw
