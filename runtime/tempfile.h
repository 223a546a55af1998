// A temporary file removed when its owner goes.
//
// The file is made by MakeTempName (runtime/paths.h): a new empty file of
// mode 0600 named directory/prefixXXXXXX, whose name is also registered for
// removal at exit, so that it goes even when its owner never ends (a program
// that exits from deep inside). Not thread-safe, as MakeTempName.
#pragma once

class TempFile {
 public:
  // Holds no file.
  TempFile() = default;
  // Makes the file in directory (NULL or empty: /tmp) with the prefix (NULL
  // or empty: "a"). When it cannot be made (MakeTempName logs why, errno is
  // set) the owner holds none.
  TempFile(const char* directory, const char* prefix);
  // Removes the file, if one is held; errno is left as it was.
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  // Removes the file held before and takes the other's.
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The file's name, valid while it is held here; NULL when none.
  const char* name() const { return name_; }
  explicit operator bool() const { return name_ != nullptr; }

 private:
  void Remove();

  char* name_ = nullptr;
};
