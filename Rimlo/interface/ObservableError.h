#pragma once
#include <QObject>
#include <exception>
#include <string>

namespace rimlo {

// An optional error that views watch: the state a view's owner sets when something failed, and that
// the view's error alert clears. Main thread only.
class ObservableError : public QObject {
  Q_OBJECT

 public:
  explicit ObservableError(QObject* parent = nullptr) : QObject(parent) {}

  // The error, or null for none.
  std::exception_ptr error() const { return error_; }
  bool hasError() const { return error_ != nullptr; }
  // Sets the error (null clears it); changed() follows every call that changes what is held.
  void setError(std::exception_ptr error);
  void clear() { setError(nullptr); }

  // What an alert shows of an error: a LocalizedError's localized description, another exception's
  // what(), or a generic sentence for anything else. Null gives an empty text.
  static std::string localizedDescription(std::exception_ptr error);
  // Sends `error` to the diagnostics client: an exception as itself, anything else as an
  // "UnknownError" with localizedDescription()'s text. Null sends nothing.
  static void report(std::exception_ptr error);

 signals:
  void changed();

 private:
  std::exception_ptr error_;
};

}  // namespace rimlo
