// Draws the setup program's artwork at build time: bitmap 1 (131 x 147, 16
// colours) and icon 1 (32 x 32, 16 colours), a product box on a dithered
// background. Usage: make_art BITMAP.bmp ICON.ico
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
// The 16 standard colours by index.
enum Colour
{
    kBlack = 0,
    kMaroon = 1,
    kGreen = 2,
    kOlive = 3,
    kNavy = 4,
    kPurple = 5,
    kTeal = 6,
    kSilver = 7,
    kGray = 8,
    kRed = 9,
    kLime = 10,
    kYellow = 11,
    kBlue = 12,
    kFuchsia = 13,
    kAqua = 14,
    kWhite = 15,
};

const uint8_t kPalette[16][3] = { // red, green, blue
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
    {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

struct Canvas
{
    int width, height;
    std::vector<uint8_t> pixels;  // colour index per pixel, row 0 at the top
    std::vector<uint8_t> opaque;  // 1 where the picture covers the pixel
    Canvas(int w, int h) : width(w), height(h), pixels(w * h, kBlack), opaque(w * h, 0) {}
    void Set(int x, int y, uint8_t colour)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        pixels[y * width + x] = colour;
        opaque[y * width + x] = 1;
    }
};

const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A vertical blend from `top` to `bottom` by ordered dithering.
void FillGradient(Canvas* c, uint8_t top, uint8_t bottom)
{
    for (int y = 0; y < c->height; ++y)
        for (int x = 0; x < c->width; ++x)
        {
            int level = y * 17 / c->height; // 0..16
            c->Set(x, y, kBayer[y & 3][x & 3] < level ? bottom : top);
        }
}

struct Point
{
    double x, y;
};

// Inside the parallelogram origin + u * across + v * down, u and v in [0, 1];
// gives u and v.
bool InFace(Point origin, Point across, Point down, double px, double py, double* u, double* v)
{
    double det = across.x * down.y - across.y * down.x;
    double dx = px - origin.x, dy = py - origin.y;
    *u = (dx * down.y - dy * down.x) / det;
    *v = (across.x * dy - across.y * dx) / det;
    return *u >= 0 && *u <= 1 && *v >= 0 && *v <= 1;
}

// An upright box seen from above the corner: top face, left and right sides,
// a ring on the left side, dark edges, and a shadow on the ground.
void DrawBox(Canvas* c, double cx, double top, double half, double height, bool shadow)
{
    Point a{cx, top}, b{cx + half, top + half / 2}, d{cx - half, top + half / 2};
    Point cc{cx, top + half};
    Point toB{b.x - a.x, b.y - a.y}, toD{d.x - a.x, d.y - a.y};
    Point leftAcross{cc.x - d.x, cc.y - d.y}, rightAcross{b.x - cc.x, b.y - cc.y};
    Point downV{0, height};
    for (int y = 0; y < c->height; ++y)
        for (int x = 0; x < c->width; ++x)
        {
            double px = x + 0.5, py = y + 0.5, u, v;
            double edge = 1.2 / half;
            if (shadow)
            {
                // An ellipse on the ground right of the box.
                double ex = (px - (cx + half * 0.35)) / (half * 1.25);
                double ey = (py - (top + half + height - 2)) / (half * 0.42);
                if (ex * ex + ey * ey < 1 && kBayer[y & 3][x & 3] < 10)
                    c->Set(x, y, kBlack);
            }
            if (InFace(a, toB, toD, px, py, &u, &v))
            {
                bool outline = u < edge || v < edge || u > 1 - edge || v > 1 - edge;
                bool tape = std::fabs(u - 0.5) < 0.08;
                c->Set(x, y, outline ? kOlive : tape ? kWhite : kYellow);
            }
            else if (InFace(d, leftAcross, downV, px, py, &u, &v))
            {
                double vEdge = 1.2 / height;
                bool outline = u < edge || v < vEdge || u > 1 - edge || v > 1 - vEdge;
                double ru = (u - 0.5) * 1.0, rv = (v - 0.5) * height / half * 0.9;
                double r2 = ru * ru + rv * rv;
                bool ring = r2 > 0.06 && r2 < 0.13 && !(ru > 0.12 && std::fabs(rv) < 0.16);
                c->Set(x, y, outline ? kBlack : ring ? kWhite : kRed);
            }
            else if (InFace(cc, rightAcross, downV, px, py, &u, &v))
            {
                double vEdge = 1.2 / height;
                bool outline = u < edge || v < vEdge || u > 1 - edge || v > 1 - vEdge;
                bool stripe = v > 0.72 && v < 0.82;
                c->Set(x, y, outline ? kBlack : stripe ? kYellow : kMaroon);
            }
        }
}

void Put16(std::vector<uint8_t>* out, uint32_t v)
{
    out->push_back(v & 0xFF);
    out->push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>* out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// BITMAPINFOHEADER, palette and 4-bit rows bottom-up; `heightField` is the
// header's height (twice the rows for an icon image).
void AppendDib(std::vector<uint8_t>* out, const Canvas& c, int heightField)
{
    int rowBytes = ((c.width * 4 + 31) / 32) * 4;
    Put32(out, 40);
    Put32(out, (uint32_t)c.width);
    Put32(out, (uint32_t)heightField);
    Put16(out, 1);
    Put16(out, 4);
    Put32(out, 0);
    Put32(out, (uint32_t)(rowBytes * c.height));
    Put32(out, 3780);
    Put32(out, 3780);
    Put32(out, 16);
    Put32(out, 16);
    for (const auto& rgb : kPalette)
    {
        out->push_back(rgb[2]);
        out->push_back(rgb[1]);
        out->push_back(rgb[0]);
        out->push_back(0);
    }
    for (int y = c.height - 1; y >= 0; --y)
    {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int x = 0; x < c.width; ++x)
            row[x / 2] |= (uint8_t)(c.pixels[y * c.width + x] << ((x & 1) ? 0 : 4));
        out->insert(out->end(), row.begin(), row.end());
    }
}

bool WriteAll(const char* path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> BitmapFile(const Canvas& c)
{
    std::vector<uint8_t> dib;
    AppendDib(&dib, c, c.height);
    std::vector<uint8_t> file;
    file.push_back('B');
    file.push_back('M');
    Put32(&file, (uint32_t)(14 + dib.size()));
    Put32(&file, 0);
    Put32(&file, 14 + 40 + 16 * 4);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

std::vector<uint8_t> IconFile(const Canvas& c)
{
    std::vector<uint8_t> image;
    AppendDib(&image, c, c.height * 2);
    // The AND mask: 1 bits are transparent.
    int maskRow = ((c.width + 31) / 32) * 4;
    for (int y = c.height - 1; y >= 0; --y)
    {
        std::vector<uint8_t> row(maskRow, 0);
        for (int x = 0; x < c.width; ++x)
            if (!c.opaque[y * c.width + x])
                row[x / 8] |= (uint8_t)(0x80 >> (x & 7));
        image.insert(image.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> file;
    Put16(&file, 0);
    Put16(&file, 1); // icon
    Put16(&file, 1); // one image
    file.push_back((uint8_t)c.width);
    file.push_back((uint8_t)c.height);
    file.push_back(16);
    file.push_back(0);
    Put16(&file, 1);
    Put16(&file, 4);
    Put32(&file, (uint32_t)image.size());
    Put32(&file, 6 + 16);
    file.insert(file.end(), image.begin(), image.end());
    return file;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_art BITMAP.bmp ICON.ico\n");
        return 2;
    }
    Canvas picture(131, 147);
    FillGradient(&picture, kTeal, kNavy);
    DrawBox(&picture, 62, 22, 46, 52, true);

    Canvas icon(32, 32);
    DrawBox(&icon, 16, 1, 15, 14, false);
    // The icon's transparent pixels are black in the colour image.
    for (size_t i = 0; i < icon.pixels.size(); ++i)
        if (!icon.opaque[i])
            icon.pixels[i] = kBlack;

    if (!WriteAll(argv[1], BitmapFile(picture)) || !WriteAll(argv[2], IconFile(icon)))
    {
        std::fprintf(stderr, "make_art: cannot write the output files\n");
        return 1;
    }
    return 0;
}
