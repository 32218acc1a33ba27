// The NT backup of one file or directory into typed chunks, and its restore.
//
//   file_backup_request request{&writer, &callback, 0};
//   if (Common::Error error = BackupFileStreams(L"C:\\data\\report.docx", request, {})) ...
//   file_restore_request restore{&reader, &callback, 0};
//   if (Common::Error error = RestoreFile(L"D:\\restored\\report.docx", restore, {})) ...
#pragma once

#include "common/error.h"
#include "file/subst_token.h"
#include "file/winnt_backup.h"

// Request flags of a backup.
inline constexpr std::uint32_t kBackupNoSecurity = 0x1;
// (0x2: kBackupPlainEncryptedContent; 0x4 and 0x8: the chunker's kChunkerSkipDataStreams and
// kChunkerSkipOtherStreams.)
inline constexpr std::uint32_t kBackupFollowReparsePoints = 0x10;

// Request flags of a restore.
inline constexpr std::uint32_t kRestoreNoSecurity = 0x1;
inline constexpr std::uint32_t kRestoreKeepTimes = 0x2;
inline constexpr std::uint32_t kRestoreNoAttributes = 0x4;

// Backs up the item at path under token (may be empty): its attributes, its Win32 backup stream, its
// encrypted content and its times. A failed pass is offered to the callback, which may have it repeated: the
// repeat continues the chunks already written and fails with 0x40026 when the item changed in between.
Common::Error BackupFileStreams(const wchar_t* path, const file_backup_request& request,
                                const LogonToken& token);

// Writes the item back from the chunks of a backup. A file the restore fails on is left as it was before.
Common::Error RestoreFile(const wchar_t* path, const file_restore_request& request, const LogonToken& token);
