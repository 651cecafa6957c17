// The uninstaller's reading of the list of installed files on any bytes: as
// a whole file (trailer, size, checksum), and as records whose checksum is
// made to fit, so that every record check is reached. Whatever it accepts
// must lie inside the records and carry a name that the extraction would
// write (inside the install folder, no device, no trailing point or blank);
// a folder carries no size or time.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extract/extract.h"
#include "uninstall/list_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t)kUninstallListMaxBytes + kUninstallTrailerSize)
        return 0;
    UninstallListPlace place;
    if (size >= (size_t)kUninstallTrailerSize &&
        LocateUninstallList(data + size - kUninstallTrailerSize, size, &place))
    {
        if ((uint64_t)place.offset + place.size + kUninstallTrailerSize != size)
            abort();
        CheckUninstallRecords(data + place.offset, place.size, place.crc);
    }

    uint32_t count = (uint32_t)size;
    if (!CheckUninstallRecords(data, count, UninstallListCrc(data, count)))
        return 0;
    uint32_t offset = 0, walked = 0;
    UninstallItem item;
    while (NextUninstallItem(data, count, &offset, &item))
    {
        const uint8_t* name = (const uint8_t*)item.name;
        if (name < data || name + item.nameLength > data + count || offset > count)
            abort();
        char terminated[kUninstallNameMax + 1];
        if (item.nameLength > kUninstallNameMax)
            abort();
        memcpy(terminated, item.name, item.nameLength);
        terminated[item.nameLength] = 0;
        if ((item.kind != kUninstallFile && item.kind != kUninstallFolder) ||
            (item.kind == kUninstallFolder && (item.size != 0 || item.dosTime != 0)) ||
            !UninstallNameFitsList(item.name, item.nameLength) ||
            CheckEntryName(terminated) != kNameSafe)
            abort();
        walked = offset;
    }
    if (walked != count)
        abort();
    return 0;
}
