#pragma once

#include <QImage>

#include <array>

#include "reader/features/reader/ReaderSkin.h"

namespace veskly {

// The skin's colour filter over rendered pages: none for "day", a dimmed inversion for a dark skin
// (each channel −0.78 × v + 215: white paper about 16, black ink 215), and the page multiplied by
// the skin's background for the others. Applied to rendered images, never to the chrome.
class PdfPageColorFilter {
public:
    static PdfPageColorFilter forSkin(const ReaderSkin& skin);

    bool isIdentity() const { return m_identity; }
    QRgb map(QRgb pixel) const;
    // In place; the image is made 32-bit when it is not.
    void apply(QImage& image) const;

    bool operator==(const PdfPageColorFilter&) const = default;

private:
    bool m_identity = true;
    std::array<std::array<uchar, 256>, 3> m_table {};
};

} // namespace veskly
