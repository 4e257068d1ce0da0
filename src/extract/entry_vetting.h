#pragma once

namespace unqel {

struct archive_pass;
struct zip_central_fields;
struct member_info;

// Whether the central entry just read (its name in pass.member.name) can be
// extracted: skipped with a notice when it needs a newer version, another
// method or a password; a VMS entry asks first. Fills `member` with what
// its extraction needs. 1 to extract, 0 to skip.
int vet_entry(archive_pass& pass, const zip_central_fields& central_entry, member_info& member);

}  // namespace unqel
