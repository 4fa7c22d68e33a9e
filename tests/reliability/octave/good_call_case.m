function in = good_call_case()
%GOOD_CALL_CASE  The inputs of the one well-formed call that closes the bad
%   call session: 200 particles around ln 100, 12 observations of a firm
%   with equity near 25, debt 80 and about a year to maturity, seed 2024.
in.params = struct('sigma', 0.2, 'r', 0.05, 'mu', 0.08, 'dt', 1 / 52, 'delta', 0.02);
in.x0 = log(100) + 0.03 * sin((1:200)');
in.R = 200;
in.seed = 2024;
in.equity = 25 + 0.5 * cos((1:12)');
in.debt = 80 * ones(12, 1);
in.maturity = 1 - (0:11)' / 52;
end
