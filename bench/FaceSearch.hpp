#pragma once

// The face search benchmark's two sides over one photo: ours, the detection module reading
// the photo itself; the peer, dlib's own detector and 68-point model on one thread over the
// gray copy scaled to the size our search looks at. Both report faces the same way, in the
// photo's pixels (origin top left), so their outputs can be compared.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace facebench {

struct Face {
    double left = 0, top = 0, width = 0, height = 0;
    std::vector<std::pair<double, double>> points; // the 68 points, or the 65 of our layout
};

inline std::string print(const std::vector<Face>& faces) {
    std::ostringstream out;
    out.precision(10);
    for (const Face& f : faces) {
        out << "face " << f.left << ' ' << f.top << ' ' << f.width << ' ' << f.height << '\n';
        for (const auto& [x, y] : f.points) out << "point " << x << ' ' << y << '\n';
    }
    return out.str();
}

inline std::vector<Face> parse(const std::string& text) {
    std::vector<Face> faces;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word == "face") {
            Face f;
            in >> f.left >> f.top >> f.width >> f.height;
            faces.push_back(f);
        } else if (word == "point" && !faces.empty()) {
            double x = 0, y = 0;
            in >> x >> y;
            faces.back().points.emplace_back(x, y);
        }
    }
    return faces;
}

// The photo's gray copy at the searched size, as a file: width, height, then the rows.
inline bool writeGray(const std::string& path, int width, int height, const std::uint8_t* pixels) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&width), sizeof width);
    out.write(reinterpret_cast<const char*>(&height), sizeof height);
    out.write(reinterpret_cast<const char*>(pixels), static_cast<std::streamsize>(width) * height);
    return static_cast<bool>(out);
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The photo's pixels as a file: width, height, then BGRA rows.
inline bool writeBgra(const std::string& path, int width, int height, const std::uint8_t* pixels, std::size_t stride) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&width), sizeof width);
    out.write(reinterpret_cast<const char*>(&height), sizeof height);
    for (int y = 0; y < height; ++y)
        out.write(reinterpret_cast<const char*>(pixels + y * stride), static_cast<std::streamsize>(width) * 4);
    return static_cast<bool>(out);
}

} // namespace facebench
