#include "file/detail/file_api.h"

namespace Common::detail {

FileApi g_file_api = {BackupRead,           BackupSeek,            BackupWrite,           OpenEncryptedFileRawW,
                      ReadEncryptedFileRaw, WriteEncryptedFileRaw, CloseEncryptedFileRaw, LogonUserW};

}  // namespace Common::detail
