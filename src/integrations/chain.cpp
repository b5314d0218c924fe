#include "integrations/chain.h"


namespace vorda {

Handler chainCORS(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    const std::string& p = req.path;
    if (p == "/api/whoami" || p == "/api/login" || p.starts_with("/api/chain/")) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Headers", "Content-Type, X-Token, ngrok-skip-browser-warning");
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Max-Age", "86400");
      if (req.method == "OPTIONS") {
        res.status = 204;
        return;
      }
    }
    next(req, res);
  };
}

}  // namespace vorda
