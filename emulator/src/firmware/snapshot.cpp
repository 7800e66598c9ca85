// The board's picture as a PNG file.
#include <string>
#include <vector>

#include "emu/firmware.hpp"
#include "emu/output_file.hpp"
#include "emu/png.hpp"

namespace kxemu {

std::vector<uint8_t> snapshot_png(const KxFirmware& firmware, BoardIo& io) {
    // png_rgb is handed no length, so the picture must hold at least width by height pixels.
    return png_rgb(firmware.picture(io).data(), io.width(), io.height());
}

bool write_snapshot(const std::string& path, const KxFirmware& firmware, BoardIo& io,
                    std::string& error) {
    // An empty encoding is not tested here; write_png_file turns it into the error.
    return write_png_file(path, snapshot_png(firmware, io), error);
}

bool write_png_file(const std::string& path, const std::vector<uint8_t>& png, std::string& error) {
    // Returns before write_output_file, so a failed encoding leaves a file already at path
    // untouched.
    if (png.empty()) {
        error = "cannot write " + path + ": the picture did not encode";
        return false;
    }
    return write_output_file(path, png, error);
}

}  // namespace kxemu
