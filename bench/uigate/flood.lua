-- wrk script of the web API benchmark: wrong passwords, as a guessing attacker sends them.
wrk.method = "POST"
wrk.body = "action=talon.login&user=admin&pass=wrong-guess"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
