#include "common/biobytes.h"

namespace orriscore {

QByteArray memoryBioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = bio ? BIO_get_mem_data(bio, &data) : 0;
    if (size <= 0 || data == nullptr) return QByteArray();
    return QByteArray(data, static_cast<int>(size));
}

}  // namespace orriscore
