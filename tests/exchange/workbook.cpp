/*
 * Packs and unpacks ZIP archives in memory with libzip, and converts files by running soffice as a
 * child process. makeZip and unzip are each other's inverse on Parts, names and bytes in order.
 * sofficeConvert takes its program from sofficePath and keeps its profile and its output inside
 * the folder it is given.
 */
#include "workbook.h"

#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <stdexcept>

namespace vorda::testing {

std::string makeZip(const Parts& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip open");
  // zip_close gives up the archive's hold on buf; this extra reference keeps the finished bytes
  // readable until zip_source_free below.
  zip_source_keep(buf);
  for (const auto& [name, data] : parts) {
    // libzip borrows the bytes without copying them and reads them only in zip_close, so parts
    // must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip add");
    zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(z) < 0) throw std::runtime_error("zip close");
  zip_stat_t st;
  zip_source_stat(buf, &st);
  std::string out(st.size, '\0');
  zip_source_open(buf);
  zip_source_read(buf, out.data(), st.size);
  zip_source_close(buf);
  zip_source_free(buf);
  return out;
}

Parts unzip(const std::string& bytes, bool* allDeflated) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) throw std::runtime_error(zip_error_strerror(&err));
  Parts out;
  // Starts true and is cleared by the first entry stored otherwise, so an archive without entries
  // counts as deflated.
  if (allDeflated) *allDeflated = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, zip_uint64_t(i), 0, &st);
    if (allDeflated && st.comp_method != ZIP_CM_DEFLATE) *allDeflated = false;
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out.emplace_back(st.name, std::move(data));
  }
  // Closes the archive without writing anything back and frees its source.
  zip_discard(z);
  return out;
}

std::string sofficePath() {
  for (const char* p : {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

std::string sofficeConvert(const std::string& file, const std::string& to, const std::string& dir,
                           const std::string& inFilter) {
  // A profile of its own, so a run never meets another's lock or settings.
  std::vector<std::string> args = {sofficePath(), "-env:UserInstallation=file://" + dir + "/profile",
                                   "--headless", "--norestore"};
  if (!inFilter.empty()) args.push_back("--infilter=" + inFilter);
  args.insert(args.end(), {"--convert-to", to, "--outdir", dir + "/out", file});
  pid_t pid = fork();
  if (pid == 0) {
    // execv wants a null-terminated array of mutable pointers; these point into the child's own
    // copy of args.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("HOME", dir.c_str(), 1);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves the test's buffers and exit handlers, copied by
    // fork, alone, and the parent takes 127 as a failure.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  // The filter name after the colon is no part of the extension: "csv:Text" and book.xlsx give
  // out/book.csv. Without a colon the whole of to is the extension.
  std::string ext = to.substr(0, to.find(':'));
  std::filesystem::path out =
      std::filesystem::path(dir) / "out" / std::filesystem::path(file).stem().concat("." + ext);
  // An exit status of 0 is not enough: the converted file has to be there too.
  return std::filesystem::exists(out) ? out.string() : "";
}

}  // namespace vorda::testing
