-- wrk script of the web API benchmark: credential logins (each makes a session).
wrk.method = "POST"
wrk.body = "action=talon.login&user=admin&pass=adminpw"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
