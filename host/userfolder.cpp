// Whether a folder belongs to the user who loads the engine from it, and a
// folder made so that it does.
//
// A module file is verified against the embedded engine just before it is
// loaded, and held against writers and deletion while it is. What that hold
// cannot pin is a name on the way to the file: a junction or symbolic link
// that its owner points elsewhere after the check. So the deployment folder
// must be a real folder (no reparse point), owned by the user, SYSTEM or the
// administrators, and none but they may add, delete or re-secure anything in
// it. A temporary folder shared by several users (the machine's own, used by
// services without a loaded profile) gives folders made in it rights for
// every user; the deployment then goes one level down, into a folder named by
// the user's SID with rights for the user, SYSTEM and the administrators only.
#include "internal.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "raii.h"

namespace kelp {

namespace {

// The rights that let a holder change what a folder holds or who may.
constexpr ACCESS_MASK kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The user whose token the calling thread acts with (its impersonation
// token, when it has one), as a copy of the SID's bytes.
std::vector<uint8_t> tokenuser() {
    HANDLE raw = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return {};
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> info(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    if (!IsValidSid(sid)) return {};
    const uint8_t* bytes = static_cast<const uint8_t*>(sid);
    return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

bool iswellknown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// The user, SYSTEM and the administrators: the only ones who may own the
// folder or change what is in it.
bool trusted(PSID sid, const std::vector<uint8_t>& user) {
    return EqualSid(sid, const_cast<uint8_t*>(user.data())) || iswellknown(sid, WinLocalSystemSid) ||
           iswellknown(sid, WinBuiltinAdministratorsSid);
}

// True when no entry of the list gives anyone else a right that changes the
// folder. Entries that apply only to what the folder holds are skipped: the
// module file is checked byte for byte whatever its rights. A missing list
// gives everyone every right.
bool nooneelsechanges(PACL dacl, const std::vector<uint8_t>& user) {
    if (!dacl) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        if ((ace->Mask & kChangingRights) && !trusted(&ace->SidStart, user)) return false;
    }
    return true;
}

std::wstring withoutslash(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

} // namespace

bool isreparsepoint(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(withoutslash(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool userfolder(const std::wstring& folder) {
    const std::wstring path = withoutslash(folder);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    std::vector<uint8_t> user = tokenuser();
    if (user.empty()) return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &raw) != ERROR_SUCCESS)
        return false;
    UniqueLocal descriptor(raw);
    return owner && trusted(owner, user) && nooneelsechanges(dacl, user);
}

std::wstring usersidtext() {
    std::vector<uint8_t> user = tokenuser();
    LPWSTR text = nullptr;
    if (user.empty() || !ConvertSidToStringSidW(user.data(), &text)) return std::wstring();
    UniqueLocal owned(text);
    return text;
}

bool makeuserfolder(const std::wstring& folder) {
    const std::wstring sid = usersidtext();
    if (sid.empty()) return false;
    // Protected, so that nothing the parent grants is inherited; the three
    // entries pass to everything made inside.
    const std::wstring sddl = L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr))
        return false;
    UniqueLocal descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, raw, FALSE};
    return CreateDirectoryW(withoutslash(folder).c_str(), &attributes) != FALSE;
}

} // namespace kelp
