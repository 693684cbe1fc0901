#pragma once
// The key set of a password as the password dialog forms it, and a test of the key check.
#include <initializer_list>
#include <string>

#include "engine/KeyCheck.h"
#include "engine/Keys.h"

namespace vctest {

// Sets the current keys of password, each seed with its key's length.
inline void UsePassword(const std::u16string& password) {
    StoreKey(Md5Key, MakeMd5Key(password));
    StoreKey(Sha2Key, MakeSha2Key(password));
    StoreKey(Sha4Key, MakeSha4Key(password));
    Md5Seed = int(Md5Key.size());
    Sha2Seed = int(Sha2Key.size());
    Sha4Seed = int(Sha4Key.size());
}

// True when the key check of file refuses every one of the passwords (a file with the
// one-byte check of earlier versions lets one wrong password in 256 through). The key set is
// left as it was.
inline bool RefusesAll(const std::string& file, std::initializer_list<std::u16string> passwords) {
    const std::u16string md5 = Md5Key, sha2 = Sha2Key, sha4 = Sha4Key;
    const int md5Seed = Md5Seed, sha2Seed = Sha2Seed, sha4Seed = Sha4Seed;
    bool refused = true;
    for (const std::u16string& p : passwords) {
        UsePassword(p);
        if (CheckFileKey(file) != WrongKeyCode) refused = false;
    }
    StoreKey(Md5Key, md5);
    StoreKey(Sha2Key, sha2);
    StoreKey(Sha4Key, sha4);
    Md5Seed = md5Seed, Sha2Seed = sha2Seed, Sha4Seed = sha4Seed;
    return refused;
}

}  // namespace vctest
