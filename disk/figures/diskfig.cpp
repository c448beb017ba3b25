#include "disk/figures/diskfig.h"

#include "platform/dosfs.h"
#include "platform/lstr.h"
#include "platform/view.h"
#include "shared/ids.h"

std::int64_t lActualDiskSize = 0;
std::int64_t lDiskFree = 0;

namespace {

// Writes a text into field 102 or 103 of the status line, then points the status line back at
// field 101, so the next status text goes there again.
void Show_In_Status_Field(int field, const std::string& text) {
  HVIEW status = VWGETVIEW(hMainStatus);
  if (!status) return;
  VWSETDSLWINDOW(status, VWGETFIELDWINDOW(status, field));
  VWSETVIEWDSLTEXT(status, text.c_str());
  VWSETDSLWINDOW(status, VWGETFIELDWINDOW(status, IDS_STATUSTEXT));
}

}  // namespace

int Get_Disk_Size(HVIEW View, int nDisk) {
  std::int64_t bytes = 0;
  if (!dos::GetDiskCapacity(nDisk - 1, &bytes)) bytes = 0;
  lActualDiskSize = bytes;
  VWUPDATESCREEN(View);
  Show_In_Status_Field(IDS_DRIVESIZE, "Drive size: " + GroupedDigits(lActualDiskSize));
  return 0;
}

int Get_Disk_Free(HVIEW View, int nDisk) {
  std::int64_t bytes = 0;
  const bool ok = dos::GetDiskFree(nDisk - 1, &bytes);
  // A failed query still shows this drive's figure (0), never the previous drive's.
  lDiskFree = ok ? bytes : 0;
  VWUPDATESCREEN(View);
  Show_In_Status_Field(IDS_DRIVEFREE, "Free: " + GroupedDigits(lDiskFree));
  return ok ? 0 : 1;
}

int Convert(std::uint64_t num, std::string& buffer) {
  buffer = GroupedDigits(num);
  return static_cast<int>(buffer.size());
}
