#include "epg/guide_text.h"

#include <QStringDecoder>

#include <optional>
#include <thread>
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
qsizetype sliceEnd(const QByteArray &bytes, qsizetype begin, qsizetype end)
{
    qsizetype last = begin + sliceSize;
    if (last >= end)
        return end;
    for (int back = 0; back < 3 && isContinuationByte(bytes[last]) && last > begin + 1; ++back)
        --last;
    return last;
}

// UTF-16 length of bytes[begin, end), or -1 when they are not UTF-8.
qsizetype checkedLength(const QByteArray &bytes, qsizetype begin, qsizetype end)
{
    // Stateless: a sequence cut off at the end of the input is an error.
    // ConvertInitialBom: a byte order mark stays a character and is counted.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    std::vector<QChar> scratch(std::min(end - begin, sliceSize) + 1);
    qsizetype length = 0;
    while (begin < end) {
        const qsizetype sliceLast = sliceEnd(bytes, begin, end);
        const QChar *out = decoder.appendToBuffer(scratch.data(), QByteArrayView(bytes).sliced(begin, sliceLast - begin));
        if (decoder.hasError())
            return -1;
        length += out - scratch.data();
        begin = sliceLast;
    }
    return length;
}
} // namespace

std::optional<GuideText> GuideText::fromUtf8(QByteArray bytes)
{
    // A large guide is checked in two halves at once.
    const qsizetype middle = bytes.size() >= 2 * sliceSize && std::thread::hardware_concurrency() > 1
                                 ? sliceEnd(bytes, bytes.size() / 2 - sliceSize, bytes.size())
                                 : bytes.size();
    qsizetype secondHalf = 0;
    std::optional<std::thread> helper;
    if (middle < bytes.size())
        helper.emplace([&] { secondHalf = checkedLength(bytes, middle, bytes.size()); });
    const qsizetype firstHalf = checkedLength(bytes, 0, middle);
    if (helper)
        helper->join();
    if (firstHalf < 0 || secondHalf < 0)
        return std::nullopt;
    return GuideText(std::move(bytes), firstHalf + secondHalf);
}

GuideText GuideText::fromString(const QString &text)
{
    return GuideText(text.toUtf8(), text.size());
}
