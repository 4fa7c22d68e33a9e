function test_draws()
% Parameter draws through the real module: the eight interval fields join
% the credit struct with the same bits as our own host layer gives, nothing
% else moves; dt and r as columns that repeat the scalars give the scalars'
% words; each end brackets the filter's own value at params.
in = structpf_case();
in.params.draws = 40;
in.params.covariance = [0.0025 0.002 -0.001; 0.002 0.04 -0.004; -0.001 -0.004 0.01];
measures = {'ess', 'asset_value_q05', 'asset_value_q50', 'asset_value_q95', 'dd', 'pd', 'pd_rn'};
intervals = {'asset_value_lower', 'asset_value_upper', 'pd_lower', 'pd_upper', ...
             'pd_rn_lower', 'pd_rn_upper', 'dd_lower', 'dd_upper'};
ref = host_call(in, 3);
[L, V, C] = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
assert(isequal(sort(fieldnames(C)), sort([measures(:); intervals(:)])), 'credit has the fields %s', ...
       strjoin(fieldnames(C)', ', '));
for k = 1:numel(intervals)
  expect_same_words(C.(intervals{k}), ref.credit.(intervals{k}), intervals{k});
end

plain = in;
plain.params = rmfield(in.params, {'draws', 'covariance'});
[pL, pV, pC] = structpf(plain.params, plain.x0, plain.R, plain.seed, plain.equity, plain.debt, plain.maturity);
expect_same_words(L, hex_words(pL), 'logLik with draws');
expect_same_words(V, hex_words(pV), 'meanV with draws');
for k = 1:numel(measures)
  expect_same_words(C.(measures{k}), hex_words(pC.(measures{k})), [measures{k} ' with draws']);
end
assert(all(C.asset_value_lower < V & V < C.asset_value_upper), 'V outside its interval');
assert(all(C.pd_lower < C.pd & C.pd < C.pd_upper), 'pd outside its interval');
assert(all(C.pd_rn_lower < C.pd_rn & C.pd_rn < C.pd_rn_upper), 'pd_rn outside its interval');
assert(all(C.dd_lower < C.dd & C.dd < C.dd_upper), 'dd outside its interval');

n = numel(in.equity);
repeated = in.params;
repeated.dt = repmat(in.params.dt, n, 1);
repeated.r = repmat(in.params.r, n, 1);
[~, ~, rC] = structpf(repeated, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
for k = 1:numel(intervals)
  expect_same_words(rC.(intervals{k}), hex_words(C.(intervals{k})), [intervals{k} ' with repeated columns']);
end
end
