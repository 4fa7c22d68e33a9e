function test_columns()
% params.dt and params.r as columns through the real module: columns that
% repeat the scalars give the scalars' words, every output; a rate column
% prices each observation's pd_rn (equal to pd where r(k) is mu); a column
% of another length than equity, or a row, is refused.
in = structpf_case();
names = {'ess', 'asset_value_q05', 'asset_value_q50', 'asset_value_q95', 'dd', 'pd', 'pd_rn'};
n = numel(in.equity);
[L, V, C] = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);

repeated = in.params;
repeated.dt = repmat(in.params.dt, n, 1);
repeated.r = repmat(in.params.r, n, 1);
[rL, rV, rC] = structpf(repeated, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
expect_same_words(rL, hex_words(L), 'logLik with repeated columns');
expect_same_words(rV, hex_words(V), 'meanV with repeated columns');
for k = 1:numel(names)
  expect_same_words(rC.(names{k}), hex_words(C.(names{k})), names{k});
end

varying = in.params;
varying.dt = in.params.dt * [1; 1; 5; 1; 1; 10; 1; 1];
varying.r = [0.01; in.params.mu; 0.02; 0.03; in.params.mu; 0.04; 0.05; in.params.mu];
[vL, ~, vC] = structpf(varying, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
assert(~isequal(hex_words(vL), hex_words(L)), 'the columns changed nothing');
atMu = varying.r == in.params.mu;
assert(isequal(hex_words(vC.pd_rn(atMu)), hex_words(vC.pd(atMu))), 'pd_rn differs from pd where r is mu');
assert(all(vC.pd_rn(~atMu) > vC.pd(~atMu)), 'pd_rn not above pd where r lies below mu');

short = in.params;
short.dt = repmat(in.params.dt, n - 1, 1);
expect_error(@() structpf(short, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity), ...
             'structpf:seriesLength', 'params.dt has 7 rows; expected 8, one per equity value');
row = in.params;
row.r = repmat(in.params.r, 1, n);
expect_error(@() structpf(row, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity), ...
             'structpf:fieldNotScalar', 'params.r must be a real double scalar, or a column');
end
