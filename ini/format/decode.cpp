/*
 * Skips any byte order mark, then gives the body as its own UTF-16 conversion or as the input
 * bytes in place.
 */
#include "ini/format/decode.h"

namespace kestrane::ini {

DecodedBytes decodeBytes(const char *Data, qsizetype Size)
{
    DecodedBytes text;
    text.encoding = detectMark(Data, Size);
    text.markSize = markSize(text.encoding);
    Data += text.markSize;
    Size -= text.markSize;
    if (isUtf16(text.encoding)) {
        text.converted = utf16ToBody(Data, Size, text.encoding == FileEncoding::Utf16BE, &text.oddByte);
        // The body points into text.converted, the returned value's own buffer.
        text.body = text.converted.constData();
        text.bodySize = text.converted.size();
    } else {
        text.body = Data;
        text.bodySize = Size;
    }
    return text;
}

} // namespace kestrane::ini
