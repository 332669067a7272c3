// How names are told apart: ignoring case, by a folded form and its hash.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrane::ini {

// Names compare in a folded form: ASCII letters to lower case, other text by Unicode
// case folding. Both the folded text and raw ASCII bytes hash through this one helper.
class FoldHash {
public:
    [[nodiscard]] static constexpr char16_t foldAscii(char16_t C) noexcept
    {
        return C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C;
    }
    // FNV-1a over the UTF-16 code units of a folded name.
    void add(char16_t Folded) noexcept { FValue = (FValue ^ Folded) * 1099511628211ULL; }
    // Mixed, so that names that differ in one letter spread over a table's slots.
    [[nodiscard]] quint32 value() const noexcept
    {
        quint64 h = FValue;
        h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDULL;
        h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ULL;
        return quint32(h ^ (h >> 33));
    }

    // Of a folded name.
    [[nodiscard]] static quint32 ofFolded(QStringView Folded) noexcept;
    // Of the folded form of ASCII bytes, without building it; nothing for other bytes.
    // Inline: it runs once a key in every scan.
    [[nodiscard]] static std::optional<quint32> ofAscii(QByteArrayView Bytes) noexcept
    {
        // No branch a byte: whether one was not ASCII is asked once at the end.
        FoldHash h;
        unsigned seen = 0;
        for (char b : Bytes) {
            const auto c = static_cast<unsigned char>(b);
            seen |= c;
            h.add(foldAscii(c));
        }
        if (seen >= 0x80)
            return std::nullopt;
        return h.value();
    }

private:
    quint64 FValue = 1469598103934665603ULL;
};

// Folded form of a name given as text.
[[nodiscard]] QString foldName(QStringView Name);

} // namespace kestrane::ini
