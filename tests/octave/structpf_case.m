function in = structpf_case()
%STRUCTPF_CASE  The inputs of one ordinary call: a firm with equity near 25,
%   debt 80 and a maturity of about a year (ln V near 4.6), 100 particles
%   around ln 100, 8 observations, seed 7.
in.params = struct('sigma', 0.2, 'r', 0.05, 'mu', 0.1, 'dt', 1 / 250, 'delta', 0.01);
in.x0 = log(100) + 0.02 * sin((1:100)');
in.R = 100;
in.seed = 7;
in.equity = 25 + 0.4 * cos((1:8)');
in.debt = 80 * ones(8, 1);
in.maturity = 1 - (0:7)' / 250;
end
