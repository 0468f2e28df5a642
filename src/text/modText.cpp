// The bitmap font, text measuring and drawing, and the text colours.
#include "modText.h"

#include "modD3D8.h"
#include "pfErrors.h"
#include "pfSystem.h"

#include <array>
#include <bit>
#include <string_view>
#include <vector>

// Draws text as textured quads, one per character, from a font image and a table of metrics.
// LoadFontData fills the metrics and a quad for each of the 256 byte values, and LoadFontTexture
// adds the image; neither needs the other, but both write the shared Font. RenderText copies a
// character's quad, moves it to the pen position and advances the pen by CharWidth, the same
// widths that TextWidth adds up. The colours are plain globals that callers pass in, so
// InitColours has to run before they are used.
BitmapFont Font;

// Packed as alpha, red, green, blue from the top byte down. All are 0, with alpha 0 too, until
// InitColours runs.
uint32_t Black, Blue, Green, Cyan, Red, Magenta, Purple, Grey, DarkGrey, LightBlue, LightGreen,
    LightCyan, LightMagenta, Yellow, White;

namespace {

constexpr size_t FontFileSize = 28945;
// Four 4-byte sizes, the first character and 256 widths: 16 + 1 + 256 = 273. The quads follow, 256
// of 112 bytes, which brings the file to 28945.
constexpr size_t FontHeaderSize = 273;

// Little-endian fields of font.dat; bytes past the end of the file read as 0.
class FontReader {
  public:
    // Keeps a reference, so the vector must outlive the reader.
    explicit FontReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint8_t Byte() {
        uint8_t b = pos_ < bytes_.size() ? bytes_[pos_] : uint8_t{0};
        ++pos_;
        return b;
    }
    uint32_t Long() {
        // One statement per byte fixes the order of the reads; within a single expression it would
        // be unspecified. The bytes 00 01 00 00 give 256.
        uint32_t v = Byte();
        v |= uint32_t{Byte()} << 8;
        v |= uint32_t{Byte()} << 16;
        v |= uint32_t{Byte()} << 24;
        return v;
    }
    float Single() { return std::bit_cast<float>(Long()); }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

// A broken font description ends the start-up; the error says what broke,
// why (a file that could not be read, or too short for its header) and names
// the file.
template <typename F>
void FontStep(const std::string& path, const std::string& cause, const std::string& what,
              F&& step) {
    try {
        step();
    } catch (VbError& e) {
        // The error is caught by reference and thrown on, so it keeps its number and gains only
        // the text and the path.
        e.Description += " (font description: " + cause + what + ")";
        e.File = path;
        throw;
    }
}

// Why the values read from font.dat may be zeros, or "" when the file was whole.
std::string FontFileCause(bool read, const std::string& why, size_t size) {
    if (!read)
        return "the file could not be read: " + why + "; ";
    // A file that has its header but lacks some quads gets no cause, since the stored quads have
    // no effect on the result.
    if (size < FontHeaderSize)
        return "the file holds " + std::to_string(size) + " bytes, less than its " +
               std::to_string(FontHeaderSize) + "-byte header; ";
    return "";
}

} // namespace

std::string FontImagePath() {
    return GraphicsDir() + "/font.png";
}

void LoadFontTexture() {
    if (!Device)
        RaiseError(ErrObjectNotSet, "Object variable not set (no graphics device)");
    if (Device->TestCooperativeLevel() != 0)
        return; // the device is not usable now: the text is drawn untextured
    std::string path = FontImagePath();
    if (!D3DX)
        RaiseError(ErrObjectNotSet, "Object variable not set (no D3DX object)", path);
    TextureRef texture;
    HRESULT hr = D3DX->CreateTextureFromFileEx(
        Device.get(), path, 256, 256, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT,
        D3DX_FILTER_POINT, 0xFF000000u, nullptr, nullptr, texture);
    if (hr < 0)
        RaiseError(hr, "The font image could not be loaded: " + D3DX->LastError(), path);
    // Set only after a successful load, so a failure leaves the earlier texture in place.
    Font.Texture = texture;
}

void LoadFontData() {
    std::string path = GraphicsDir() + "/font.dat";
    std::vector<uint8_t> bytes;
    std::string why;
    // A missing or unreadable file reads as an empty one.
    bool read = ReadBinaryFile(path, FontFileSize, bytes, &why);
    std::string cause = FontFileCause(read, why, bytes.size());

    FontReader in(bytes);
    Font.ImageWidth = static_cast<int32_t>(in.Long());
    Font.ImageHeight = static_cast<int32_t>(in.Long());
    Font.CellWidth = static_cast<int32_t>(in.Long());
    Font.CellHeight = static_cast<int32_t>(in.Long());
    Font.FirstChar = in.Byte();
    for (uint8_t& w : Font.CharWidth)
        w = in.Byte();
    static_assert(FontHeaderSize + sizeof(Font.Glyphs) == FontFileSize);
    // The stored quads are read only to keep the layout; they are rebuilt below.
    for (GlyphQuad& q : Font.Glyphs) {
        for (TLVertex& v : q.V) {
            v.X = in.Single();
            v.Y = in.Single();
            v.Z = in.Single();
            v.Rhw = in.Single();
            v.Colour = in.Long();
            v.U = in.Single();
            v.V = in.Single();
        }
    }

    // A missing file gives cell height 0, and 0 - 4 = -4 does not fit a byte; the step's text then
    // shows the value that led there.
    FontStep(path, cause,
             "cell height " + std::to_string(Font.CellHeight) + " minus 4 as line height",
             [&] { Font.LineHeight = ToByte(Sub32(Font.CellHeight, 4)); });
    FontStep(path, cause,
             "image width " + std::to_string(Font.ImageWidth) + " / cell width " +
                 std::to_string(Font.CellWidth) + " as columns",
             [&] { Font.Columns = ToInt16(Div32(Font.ImageWidth, Font.CellWidth)); });
    FontStep(path, cause, "cell width / image width " + std::to_string(Font.ImageWidth),
             [&] { Font.StepU = DivSingle(Font.CellWidth, Font.ImageWidth); });
    FontStep(path, cause, "cell height / image height " + std::to_string(Font.ImageHeight),
             [&] { Font.StepV = DivSingle(Font.CellHeight, Font.ImageHeight); });

    uint32_t black = D3DColorARGB(255, 0, 0, 0);
    // Needs Columns, StepU and StepV from the steps above. With FirstChar 32, 16 columns and both
    // steps 0.0625, character 65 is cell 33, so row 2, column 1: U runs from 0.0625 to 0.125 and V
    // from 0.125 to 0.1875.
    FontStep(path, cause, std::to_string(Font.Columns) + " columns for the glyph grid", [&] {
        for (int32_t i = 0; i <= 255; ++i) {
            int32_t cell = Sub32(i, Font.FirstChar); // negative below FirstChar
            int32_t row = Div32(cell, Font.Columns);
            int32_t column = Sub32(cell, Mul32(row, Font.Columns));
            float U0 = ToSingle(column * static_cast<double>(Font.StepU));
            float V0 = ToSingle(row * static_cast<double>(Font.StepV));
            float U1 = ToSingle(static_cast<double>(Font.StepU) + U0);
            float V1 = ToSingle(static_cast<double>(Font.StepV) + V0);
            float w = static_cast<float>(Font.CellWidth);
            float h = static_cast<float>(Font.CellHeight);
            auto& q = Font.Glyphs[static_cast<size_t>(i)].V;
            // The corners lie at the origin, so X and Y hold the cell's size, which RenderText
            // adds to the pen position. The order suits a triangle strip, and black is replaced by
            // the text's colour when drawing.
            q[0] = {0, 0, 0, 1.0f, black, U0, V0};
            q[1] = {w, 0, 0, 1.0f, black, U1, V0};
            q[2] = {0, h, 0, 1.0f, black, U0, V1};
            q[3] = {w, h, 0, 1.0f, black, U1, V1};
        }
    });
}

// Sums the whole string as one line: CR and LF add their own table widths. The length and the sum
// are both 16-bit.
int16_t TextWidth(BitmapFont& Font, const std::string& Text) {
    if (Text.empty())
        return 0;
    int16_t n = ToInt16(static_cast<int64_t>(Text.size()));
    int16_t width = 0;
    // The cast to uint8_t keeps bytes from 128 up from becoming negative indexes where char is
    // signed.
    for (int16_t i = 0; i < n; ++i)
        width = Add16(width, Font.CharWidth[static_cast<uint8_t>(Text[static_cast<size_t>(i)])]);
    return width;
}

void RenderText(BitmapFont& Font, const std::string& Text, int32_t X, int32_t Y, uint32_t Colour) {
    if (Text.empty())
        return;
    if (!Device)
        RaiseError(ErrObjectNotSet, "Object variable not set (no graphics device)");
    CheckHr(Device->SetTexture(0, Font.Texture), "SetTexture(font)");
    CurrentTexture = -1; // the next sprite binds its own texture again

    // Lines end at every CR LF pair; a lone CR or LF stays in its line, and an
    // empty line still takes its line height.
    std::string_view rest = Text;
    for (int32_t i = 0;; i = Add32(i, 1)) {
        size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        float top = static_cast<float>(Mul32(i, int32_t{Font.LineHeight}));
        int16_t pen = 0;
        std::array<TLVertex, 4> quad{};
        for (char ch : line) {
            auto c = static_cast<uint8_t>(ch);
            // A copy, because the corners are changed in place and the table must stay at the
            // origin for the next use.
            RtlMoveMemory(quad.data(), &Font.Glyphs[c], sizeof(GlyphQuad));
            quad[0].X = static_cast<float>(Add32(X, pen));
            quad[0].Y = ToSingle(static_cast<double>(top) + Y);
            // Here quad[1].X still holds the cell width: with X 100, pen 10 and width 16, the left
            // edge is 110 and the right edge 126.
            quad[1].X = ToSingle(static_cast<double>(quad[1].X) + X + pen);
            quad[1].Y = quad[0].Y;
            quad[2].X = quad[0].X;
            // Adds the cell height, still in quad[2].Y, to the finished top edge. With Y 50, line
            // height 12 and cell height 16, the second line runs from 62 to 78, so neighbouring
            // lines overlap by 4.
            quad[2].Y = ToSingle(static_cast<double>(quad[0].Y) + quad[2].Y);
            quad[3].X = quad[1].X;
            quad[3].Y = quad[2].Y;
            for (TLVertex& v : quad)
                v.Colour = Colour;
            CheckHr(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(TLVertex)),
                    "DrawPrimitiveUP(text)");
            pen = Add16(pen, Font.CharWidth[c]);
        }
        // The last line has no CR LF after it. Text that ends in a pair gets one more, empty line,
        // which draws nothing.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 2);
    }
}

void InitColours() {
    Black = D3DColorARGB(255, 0, 0, 0);
    // Packs to 0xFF256BD4; alpha is 255 in every colour here, so they are all opaque.
    Blue = D3DColorARGB(255, 37, 107, 212);
    Green = D3DColorARGB(255, 37, 121, 58);
    Cyan = D3DColorARGB(255, 37, 202, 212);
    Red = D3DColorARGB(255, 212, 37, 37);
    Magenta = D3DColorARGB(255, 210, 37, 212);
    Purple = D3DColorARGB(255, 106, 55, 120);
    Grey = D3DColorARGB(255, 119, 119, 119);
    DarkGrey = D3DColorARGB(255, 48, 48, 48);
    LightBlue = D3DColorARGB(255, 42, 122, 213);
    LightGreen = D3DColorARGB(255, 62, 213, 42);
    LightCyan = D3DColorARGB(255, 42, 203, 203);
    LightMagenta = D3DColorARGB(255, 203, 42, 201);
    Yellow = D3DColorARGB(255, 226, 226, 64);
    White = D3DColorARGB(255, 255, 255, 255);
}
