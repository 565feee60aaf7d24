/*
 * Creates and reads the secret key file. CreateKeyFile generates a key, creates the file in the
 * mode for secrets and writes the key's text, deleting the file if the write fails. ReadKeyFile
 * parses the whole file.
 */
#include "publish/SigningKey.h"

#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"

namespace quarnel {

TSecretKey CreateKeyFile(const std::string& fileName) {
    TSecretKey key = TSecretKey::Generate();
    const FileHandle file = OpenFile(fileName, TOpenMode::CreateSecret);
    if (!file) throw EFCreateError("Cannot create key file \"" + fileName + "\". " + SysErrorMessage(LastError()));
    if (!WriteAll(file.Get(), key.Text())) {
        // The error is saved before DeleteFile, which could change it.
        const int error = LastError();
        DeleteFile(fileName);
        throw EFCreateError("Cannot write key file \"" + fileName + "\". " + SysErrorMessage(error));
    }
    return key;
}

TSecretKey ReadKeyFile(const std::string& fileName) {
    try {
        return TSecretKey::Parse(ReadWholeFile(fileName));
    } catch (const ESignature& e) {
        // The same error kind, naming the file.
        throw ESignature("\"" + fileName + "\": " + e.Message());
    }
}

}  // namespace quarnel
