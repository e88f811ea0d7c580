#include "kit/TagCopy.h"

#include <algorithm>

namespace zarn::kit {

std::string_view BoundedText(const char* text, int32_t length, size_t capacity) {
    if (text == nullptr || length <= 0) return {};
    const size_t limit = std::min(static_cast<size_t>(length), capacity);
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return {text, n};
}

TagFields CopyTag(const ZR_TAG& tag) {
    TagFields f;
    f.type = tag.tagType;
    f.connection = BoundedText(tag.connectString, tag.connectStringLen);
    f.epc = BoundedText(tag.epc, tag.epcLen);
    f.pc = BoundedText(tag.pc, tag.pcLen);
    f.tid = BoundedText(tag.tid, tag.tidLen);
    f.user = BoundedText(tag.userData, tag.userDataLen);
    f.reserved = BoundedText(tag.reservedData, tag.reservedDataLen);
    f.readerTime = BoundedText(tag.time, tag.timeLen);
    f.antenna = tag.antenna;
    f.param1 = tag.param1;
    f.param2 = tag.param2;
    return f;
}

std::string TagTypeName(int type) {
    switch (type) {
        case ZR_TAG_EPC: return "epc";
        case ZR_TAG_6B: return "6b";
        case ZR_TAG_READ_END: return "end";
        default: return std::to_string(type);
    }
}

}  // namespace zarn::kit
