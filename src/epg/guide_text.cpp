#include "epg/guide_text.h"

#include <QStringDecoder>

#include <vector>

namespace {
// Decoding in slices keeps the scratch space small for large guides.
constexpr qsizetype sliceSize = 1 << 20;

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Ends a slice before the sequence that crosses its end, so that each slice
// can be decoded on its own.
qsizetype sliceEnd(const QByteArray &bytes, qsizetype begin)
{
    qsizetype end = begin + sliceSize;
    if (end >= bytes.size())
        return bytes.size();
    for (int back = 0; back < 3 && isContinuationByte(bytes[end]) && end > begin + 1; ++back)
        --end;
    return end;
}
} // namespace

std::optional<GuideText> GuideText::fromUtf8(QByteArray bytes)
{
    // Stateless: a sequence cut off at the end of the input is an error.
    // ConvertInitialBom: a byte order mark stays a character and is counted.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    std::vector<QChar> scratch(std::min(bytes.size(), sliceSize) + 1);
    qsizetype length = 0;
    for (qsizetype begin = 0; begin < bytes.size();) {
        const qsizetype end = sliceEnd(bytes, begin);
        const QChar *out = decoder.appendToBuffer(scratch.data(), QByteArrayView(bytes).sliced(begin, end - begin));
        if (decoder.hasError())
            return std::nullopt;
        length += out - scratch.data();
        begin = end;
    }
    return GuideText(std::move(bytes), length);
}

GuideText GuideText::fromString(const QString &text)
{
    return GuideText(text.toUtf8(), text.size());
}

QByteArray GuideText::takeUtf8()
{
    m_length = 0;
    return std::exchange(m_utf8, {});
}
