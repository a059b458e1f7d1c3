// The entry point of the media decoder module: its table of decoders. Only
// this symbol is exported; everything else in the module stays private to it.
#include "MediaDecoding/PhotoDecoders.h"
#include "MediaDecoding/VideoDecoders.h"

extern "C" __attribute__((visibility("default"))) const duvi::MediaDecoders::Table* duvi_media_decoders() {
    using namespace duvi::MediaDecoders;
    static const Table table{tableVersion, &decodePhoto, &openVideo, &videoFrameNear, &closeVideo};
    return &table;
}
